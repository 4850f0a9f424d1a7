// The register for the page's tests, over fake platform pieces (fakes.js),
// in three sizes:
// - makeRegister: the catalogue, baskets and notifications parts (and any
//   further parts a test names), started the way the page starts them;
// - makeTerminal: the whole register (createPosApp, started by init())
//   against a back office answering by route, for the sign-in overlay and
//   the session dialogs;
// - makeTill: the whole register on a signed-in terminal with a small cached
//   catalogue, a sale endpoint and an in-memory IndexedDB, for checkout, the
//   queue and the printer.
import { IDBFactory } from 'fake-indexeddb';
import { createPosApp, mergeParts } from '../../web/script/app.js';
import { notificationsPart, TONES, DEFAULT_TONE } from '../../web/script/notifications.js';
import { catalogPart } from '../../web/script/catalogue.js';
import { basketsPart } from '../../web/script/baskets.js';
import { createCatalogueCache } from '../../web/script/catalogue-cache.js';
import { storedQueue } from '../../web/script/sales-queue.js';
import { fakeDocument, fakeFetch, fakePlatform, response } from './fakes.js';

export { response };

export function product(id, fields = {}) {
  return { id, uuid: `#P${id}`, name: `Product ${id}`, sale_price: 10, available_stock: 10, ...fields };
}

// Lets pending promise callbacks run (the fake IndexedDB's own callbacks
// included).
export async function settle() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise((resolve) => setImmediate(resolve));
  await new Promise((resolve) => setTimeout(resolve, 5));
}

// The whole register as the page builds and starts it.
function startedRegister(platform) {
  const app = createPosApp(platform);
  app.init();
  return app;
}

// ---- A partial register ----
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
// none cached). Each register has an IndexedDB of its own. `session`: false
// for no session store. `parts`: further part factories, merged last;
// `platform`: overrides of the fake platform.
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

// ---- The whole register against a back office, for sign-in ----

export const ANN = { id: 7, name: 'Ann', role: 'Cashier', email: 'ann@shop.test', client_id: 3 };
export const BEN = { id: 8, name: 'Ben', role: '', email: 'ben@shop.test', client_id: 3 };
export const BRANCH = { id: 1, name: 'Main', address: '1 High St' };
export const OTHER_BRANCH = { id: 4, name: 'Harbour', address: '9 Quay' };
export const STORE = { id: 2, name: 'Front', address: 'Ground floor' };
export const BACK_STORE = { id: 5, name: 'Back', address: 'Yard' };

export const ACTIVE = {
  success: true,
  status: 'active',
  branches: [BRANCH, OTHER_BRANCH],
  stores: [STORE, BACK_STORE],
  staffs: [ANN, BEN],
  client: { id: 3, name: 'Shop' },
  terminal_name: 'Till 1',
};

// Storage of a terminal paired, activated and set up for Ann.
export function setUp(extra = {}) {
  return {
    terminal_token: 'term-key',
    terminal_name: 'Till 1',
    staffs: JSON.stringify(ACTIVE.staffs),
    branche: JSON.stringify(BRANCH),
    store: JSON.stringify(STORE),
    staff: JSON.stringify(ANN),
    ...extra,
  };
}

// ...and signed in.
export function signedIn(extra = {}) {
  return setUp({
    pos_auth_token: 'tok',
    pos_auth_user: JSON.stringify(ANN),
    pos_auth_abilities: JSON.stringify(['pos:access', 'pos:transactions', 'pos:offline-sync']),
    pos_is_locked: 'false',
    ...extra,
  });
}

// `routes`: "METHOD /path" -> (body, init) => response; unknown routes
// answer 404. Every request is recorded in `fetch.calls`.
export function makeTerminal({ storage = {}, online = true, routes = {}, platform: extra = {} } = {}) {
  const fetch = fakeFetch((url, init) => {
    const path = new URL(url).pathname.replace('/api/v1', '');
    const route = routes[`${init.method ?? 'GET'} ${path}`];
    if (!route) return response(404, {});
    return route(init.body ? JSON.parse(init.body) : null, init);
  });
  const platform = fakePlatform({ storage, online, fetch, ...extra });
  const app = startedRegister(platform);
  return { app, platform, fetch, storage: platform.storage };
}

// Requests made, as "METHOD /path".
export function requests(fetch) {
  return fetch.calls.map(({ url, init }) => `${init.method ?? 'GET'} ${new URL(url).pathname.replace('/api/v1', '')}`);
}

// Waits for a sign-in under way to end (hashing the offline verifier takes
// real time), then lets what follows it run.
export async function idle(app, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (app.isLoggingIn) {
    if (Date.now() > end) throw new Error('the sign-in did not end');
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  await settle();
}

export function toastTitles(app) {
  return app.toasts.map((toast) => toast.title);
}

// ---- The whole register at the till ----

// The whole register as the page builds it (createPosApp), over fake
// platform pieces and an in-memory IndexedDB, started by init() on a
// signed-in terminal with a small cached catalogue.
// The signed-in staff member of makeTill.
export const CASHIER = { id: 7, client_id: 3, name: 'Ann Cashier', email: 'ann@shop.test' };

export const CATALOGUE = [
  product(1, { sale_price: 12.3 }),
  product(2, { sale_price: 150 }),
  product(3, { sale_price: 0.1 }),
];

// The sale endpoint answers through `answer(body, call)`, 201 by default.
export function saleServer(answer = () => response(201, { success: true })) {
  return fakeFetch((url, init) => {
    if (!String(url).endsWith('/new-sale')) return response(404, {});
    return answer(JSON.parse(init.body), init);
  });
}

export async function makeTill({
  storage = {},
  fetch = saleServer(),
  indexedDB = new IDBFactory(),
  staff = CASHIER,
  catalogue = CATALOGUE,
  online = true,
  waitForJournal = true,
  shell = null,
  camera = null,
} = {}) {
  const entries = {
    pos_auth_token: 'tok',
    pos_auth_user: JSON.stringify(staff ?? { id: 1, name: 'User' }),
    pos_is_locked: 'false',
    products: JSON.stringify(catalogue),
    ...storage,
  };
  if (staff) entries.staff = JSON.stringify(staff);
  const platform = fakePlatform({ storage: entries, fetch, online, indexedDB, document: fakeDocument() });
  if (shell) platform.shell = shell;
  if (camera) platform.camera = camera;
  platform.print = () => {
    platform.printed = (platform.printed ?? 0) + 1;
  };
  const app = startedRegister(platform);
  if (waitForJournal) await app.whenRestored();
  return { app, platform, storage: platform.storage, fetch, indexedDB };
}

// Puts products into the active basket by id, once per listed id.
export function fill(app, ...ids) {
  for (const id of ids) app.addToCart(app.findProduct(id));
}

// Waits for `promise`, moving the fake clock on a second at a time while it
// is pending (timers started by the work it waits on included).
export async function withClock(platform, promise, { stepMs = 1000, steps = 30 } = {}) {
  let done = false;
  promise.then(
    () => {
      done = true;
    },
    () => {
      done = true;
    },
  );
  for (let i = 0; i < steps && !done; i += 1) {
    await settle();
    if (!done) platform.timers.advance(stepMs);
  }
  return promise;
}

// The queue as stored: the list, then the records of sales added after it.
export function queue(storage) {
  return storedQueue(storage);
}

// A completed sale: open checkout, submit, let the overlay run out.
export async function sell(till, ...ids) {
  await sellBy(till, 'cash', ...ids);
}

// The same, paid by `method` (chosen after the dialog opens on cash).
export async function sellBy(till, method, ...ids) {
  fill(till.app, ...ids);
  till.app.openCheckout();
  till.app.selectedPayment = method;
  await till.app.processCheckout();
  till.platform.timers.advance(1200);
}

// The catalogue as the IndexedDB cache holds it once every write has
// finished: { products, version }, or null.
export async function cachedCatalogue(app, platform) {
  await app.whenCatalogueSaved();
  return createCatalogueCache({ indexedDB: platform.indexedDB }).read();
}
