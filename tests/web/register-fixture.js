// A register made of the catalogue, baskets and notifications parts over
// fake platform pieces, started the way the page starts it: catalogue from
// the cache, one empty basket.
import { mergeParts } from '../../web/script/app.js';
import { notificationsPart, TONES, DEFAULT_TONE } from '../../web/script/notifications.js';
import { catalogPart } from '../../web/script/catalogue.js';
import { basketsPart } from '../../web/script/baskets.js';
import { createCatalogueCache } from '../../web/script/catalogue-cache.js';
import { IDBFactory } from 'fake-indexeddb';
import { fakePlatform } from './fakes.js';

export function product(id, fields = {}) {
  return { id, uuid: `#P${id}`, name: `Product ${id}`, sale_price: 10, available_stock: 10, ...fields };
}

// A session store that answers the ability check from its list and the
// catalogue request through `getProducts`.
export function fakeSession({ abilities = ['pos:access', 'pos:transactions'], getProducts } = {}) {
  return {
    abilities,
    hasAbility(name) {
      return Array.isArray(this.abilities) && (this.abilities.includes(name) || this.abilities.includes('*'));
    },
    client: { getProducts: getProducts ?? (async () => ({ success: false, status: 0 })) },
  };
}

// `cache`: the catalogue cache of an earlier release in local storage, as a
// list (stored as JSON) or as raw text, taken at start-up as the page takes
// it; undefined leaves it empty. `products`: the catalogue in memory (and
// none cached). Each register has an IndexedDB of its own. `session`: false for no session store. `parts`: further
// part factories, merged last; `platform`: overrides of the fake platform.
export function makeRegister({
  cache,
  products,
  session = fakeSession(),
  config = {},
  parts = [],
  platform: overrides = {},
} = {}) {
  const storage = {};
  if (cache !== undefined) storage.products = typeof cache === 'string' ? cache : JSON.stringify(cache);
  const platform = fakePlatform({ storage, indexedDB: new IDBFactory(), ...overrides });
  const app = mergeParts(
    notificationsPart(platform),
    {
      config: { store_name: 'Tarvik-POS Terminal', currency: '₦', tax_rate: 0, ...config },
      authStore: session || null,
      cashGiven: '',
      manualBarcode: '',
    },
    catalogPart(platform),
    basketsPart(platform),
    ...parts.map((part) => part(platform)),
  );
  let restored = Promise.resolve();
  if (products) app.products = structuredClone(products);
  else restored = app.restoreCatalogue();
  const basket = app.newBasket();
  app.carts = [basket];
  app.activeCartIndex = 0;
  app.cart = basket.items;
  return { app, platform, restored };
}

const TONE_NAMES = new Map([
  ...Object.entries(TONES).map(([name, tone]) => [tone.frequency[0][1], name]),
  [DEFAULT_TONE.frequency[0][1], 'click'],
]);

// Names of the tones played so far, in order ("click" for the default tone).
export function tones(platform) {
  return platform.audio.contexts.map((ctx) => TONE_NAMES.get(ctx.oscillator.frequency.events[0][1]));
}

export function toastTexts(app) {
  return app.toasts.map(({ type, title, message }) => [type, title, message]);
}

export function stockOf(app, id) {
  return app.findProduct(id)?.available_stock;
}

// The catalogue as the IndexedDB cache holds it once every write has
// finished: { products, version }, or null.
export async function cachedCatalogue(app, platform) {
  await app.whenCatalogueSaved();
  return createCatalogueCache({ indexedDB: platform.indexedDB }).read();
}
