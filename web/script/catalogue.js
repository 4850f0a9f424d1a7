// The product catalogue: the in-memory product list with the stock that open
// baskets have reserved, its cache in IndexedDB (catalogue-cache.js), its
// refresh from the back office, the category bar, and the filtered product
// grid.
//
// Cache and refresh
// -----------------
// Start-up draws the cached catalogue (an older cache in local storage under
// "products" is taken once and moved). Each load asks the back office for
// what changed since the version it holds (`?since=`); a delta answer
// (`delta: true`, `removed`) is applied to the products it names, any other
// answer replaces the whole catalogue. Loads run one at a time: at start-up,
// after activation (the whole catalogue), after a sign-in, and every
// REFRESH_MS while the terminal is online. The cache holds what the server
// last sent less what was sold here since, never the baskets' reservations;
// a write the database refuses is told once ("Catalogue Not Saved") and the
// next load writes the whole catalogue again.
//
// Binding the grid (catalogues of tens of thousands of products)
// ---------------------------------------------------------------
// The product list never enters the framework's deep reactivity, so typing,
// switching categories, tapping a tile and changing a quantity never walk or
// redraw the whole catalogue:
//
// - `products` is an accessor. Whatever list is assigned to it is marked
//   with a non-enumerable `__v_skip`, so the reactive proxy hands out the raw
//   array, and every assignment bumps the reactive counter `catalogVersion`.
//   Read it freely (the scanner looks products up in it); never mutate the
//   list in place: assign a new one.
// - The search folds case and accents in any script (`foldText`). Every
//   product's folded search text is joined into one string once per
//   catalogue, and a search is the engine's substring search over it; the
//   matches are found only as far as the grid asks (its slice, whether there
//   are more), so a key press costs the same at 200 products as at 100,000.
//   `filteredProducts` (every match, catalogue order) finds them all; it is
//   memoised on (catalogVersion, active_category, search), and narrowing a
//   search only rescans the previous matches. Use `noProductsFound` for the
//   empty state.
// - Draw `visibleProducts`, the first `gridLimit` matches:
//     <template x-for="product in visibleProducts" :key="product.id">
//   Put a sentinel after the last tile, shown while `hasMoreProducts`, with
//   x-init="loadMoreNearEnd($el, <the grid's scroll box>)": it calls
//   `showMoreProducts()` whenever it comes within a screen or so of view.
//   Each call draws `GRID_PAGE_SIZE` more tiles; every match stays
//   reachable by scrolling. `gridLimit` goes back to one page whenever
//   `search` or `active_category` is set; x-init="keepGridAtTop($el)" on the
//   scroll box scrolls it back to the top on those changes as well.
// - The tile's `product` is the raw catalogue entry; pass it as it is to
//   `addToCart(product)`. Its stock changes without the tile noticing, so
//   the badge reads it through `stockOf(product)` (a number),
//   `stockLabel(product)` ("N left" / "Out of stock") and
//   `stockBadgeClass(product)` ("bg-pos-success" above 10, "bg-pos-warning"
//   above 0, "bg-pos-danger" otherwise). These depend on a per-product
//   counter, so a tap redraws only the badges of the product it touched.
// - `categories` is a small ordinary list ("All" first); a category button
//   sets `active_category` to its name.
//
// Reservations. A unit put into a basket is taken off the product's
// `available_stock` in memory at once. Each basket's reservations are also
// counted per product (by basket id), so that giving stock back never gives
// more than that basket still holds. A load keeps them (the server's figure
// less what the baskets hold); a Clear and a sale drop every reservation (the
// catalogue as cached), and a basket whose units were dropped that way has
// nothing left to give back.

import { buildCodeIndex, lookupCode } from './scan-codes.js';
import { CATALOGUE_CACHE_KEY, isRecord, readText } from './storage.js';
import { createCatalogueCache } from './catalogue-cache.js';
import { isMeasured, quantityText, roundQuantity } from './units.js';

export { CATALOGUE_CACHE_KEY };
export const ALL_CATEGORIES = 'All';
export const GRID_PAGE_SIZE = 30;
export const LOAD_ERROR_TEXT = 'Unable to load products from the server.';
export const REFRESH_MS = 5 * 60 * 1000;
export const NOT_SAVED_TITLE = 'Catalogue Not Saved';
export const NOT_SAVED_TEXT =
  'This terminal could not store the catalogue. The register keeps selling, but an offline restart would start without it.';

// Delay before the search texts of a freshly assigned catalogue are built,
// so the first keystroke does not pay for them and the first paint is not
// held up by them.
const SEARCH_WARMUP_MS = 300;
// Delay before a sale's stock figures are written to the cache: past the
// sale's post and its success overlay.
const STOCK_WRITE_DELAY_MS = 1500;
// Field separator of a product's search text; a query containing it is
// matched field by field instead.
const SEP = '\u0001';
// Queries remembered per catalogue and category, so deleting characters
// returns an earlier result instead of scanning again.
const QUERY_MEMORY = 32;

const EMPTY = markRaw([]);

// Keeps an object out of the framework's deep reactivity.
export function markRaw(value) {
  if (value !== null && typeof value === 'object' && !Object.hasOwn(value, '__v_skip') && Object.isExtensible(value)) {
    Object.defineProperty(value, '__v_skip', { value: true, configurable: true });
  }
  return value;
}

// A product id as a number, the way stock is matched; NaN when it has none,
// so that a missing id never matches anything.
export function numericId(id) {
  if (id === null || id === undefined || (typeof id === 'string' && id.trim() === '')) return NaN;
  return Number(id);
}

// Available units as a number. A product that has no usable figure counts as
// having none, so it can never be sold beyond its stock.
export function stockNumber(product) {
  const stock = Number(product?.available_stock);
  return Number.isFinite(stock) ? stock : 0;
}

// Stock and sold figures keep at most three decimals (weighed goods, see
// units.js), so repeated fractional changes do not drift.

function present(value) {
  return value !== undefined && value !== null;
}

// Letters that lower-casing and decomposition leave apart from the form a
// cashier types.
const FOLDED_LETTERS = /[ßς]/g;
const FOLDED = { ß: 'ss', ς: 'σ' };
const MARKS = /\p{M}+/gu;

// Text as the search compares it, in any script: lower-cased, decomposed
// (compatibility forms too: full-width letters, ligatures) and stripped of
// accents and other combining marks, so "cafe" finds "Café", "CAFÉ" and
// "ｃａｆｅ", and "молоко" finds "Молоко".
export function foldText(text) {
  return String(text)
    .toLowerCase()
    .normalize('NFKD')
    .replace(MARKS, '')
    .replace(FOLDED_LETTERS, (c) => FOLDED[c]);
}

// What a search is matched against, per field, in the order the fields are
// tried: names, codes and texts folded, the price with two decimals, the
// barcode exactly as stored.
function searchFields(product) {
  const fields = [];
  for (const key of ['name', 'sub_title', 'uuid']) {
    if (present(product[key])) fields.push(foldText(product[key]));
  }
  if (present(product.sale_price)) {
    const price = Number(product.sale_price);
    if (Number.isFinite(price)) fields.push(price.toFixed(2));
  }
  if (present(product.description)) fields.push(foldText(product.description));
  if (present(product.barcode)) fields.push(String(product.barcode));
  return fields;
}

// Search texts of products already seen, so a refresh that replaces a few
// products does not fold the names of all the others again.
const searchTexts = new WeakMap();

export function searchText(product) {
  if (!isRecord(product)) return '';
  let text = searchTexts.get(product);
  if (text === undefined) {
    text = searchFields(product).join(SEP);
    searchTexts.set(product, text);
  }
  return text;
}

export function normalizeQuery(search) {
  return foldText(search ?? '').trim();
}

export function productMatches(product, query) {
  if (query === '') return true;
  if (!isRecord(product)) return false;
  return searchFields(product).some((field) => field.includes(query));
}

function parseList(text) {
  try {
    const value = JSON.parse(text);
    return Array.isArray(value) ? value : [];
  } catch {
    return [];
  }
}

// The product list of a catalogue answer: `data` itself or `data.products`.
function productListOf(result) {
  if (!result || result.success !== true) return null;
  if (Array.isArray(result.data)) return result.data;
  if (isRecord(result.data) && Array.isArray(result.data.products)) return result.data.products;
  return null;
}

// The matches of one catalogue, category and search, found only as far as
// they are asked for: the grid draws one slice, so a key press finds the
// first slice's matches and whether there are more, not every match.
class Matches {
  constructor(key, { found = [], source = null, products = null, onComplete = null } = {}) {
    Object.assign(this, key);
    this.found = found;
    this.source = source;
    this.done = source === null;
    this.products = products;
    this.onComplete = onComplete;
  }

  // Finds matches until there are `count` of them or no more; how many.
  reach(count) {
    while (!this.done && this.found.length < count) {
      const next = this.source.next();
      if (next.done) {
        this.done = true;
        this.onComplete?.(this.found);
      } else {
        this.found.push(next.value);
      }
    }
    return this.found.length;
  }
}

// Everything derived from one catalogue list. Rebuilt only when a new list
// is assigned; stock changes leave it as it is.
class CatalogueIndex {
  constructor(list) {
    this.list = list;
    this.byId = new Map();
    this.byCategory = new Map();
    this.all = [];
    this.blob = null;
    this.codes = null;
    this.categoryLists = new Map();
    list.forEach((product, position) => {
      if (!isRecord(product)) return;
      this.all.push(position);
      const id = numericId(product.id);
      if (!Number.isNaN(id) && !this.byId.has(id)) this.byId.set(id, product);
      const category = product.category;
      if (present(category) && category !== '') {
        let positions = this.byCategory.get(category);
        if (!positions) this.byCategory.set(category, (positions = []));
        positions.push(position);
      }
    });
    this.allProducts = this.all.length === list.length ? list : markRaw(this.all.map((i) => list[i]));
  }

  get categoryNames() {
    return [...this.byCategory.keys()].filter((name) => name !== ALL_CATEGORIES);
  }

  positionsOf(category) {
    return category === ALL_CATEGORIES ? this.all : (this.byCategory.get(category) ?? []);
  }

  productsOf(category) {
    if (category === ALL_CATEGORIES) return this.allProducts;
    let products = this.categoryLists.get(category);
    if (!products) {
      products = markRaw(this.positionsOf(category).map((i) => this.list[i]));
      this.categoryLists.set(category, products);
    }
    return products;
  }

  // Every product's search text in one string, '\n' after each, with the
  // offset where each position's text starts (and one past the end): a
  // search is then the engine's own substring search over one string, not a
  // call per product.
  searchBlob() {
    if (!this.blob) {
      const texts = this.list.map((product) => searchText(product).replaceAll('\n', ' '));
      const starts = new Int32Array(texts.length + 1);
      let offset = 0;
      texts.forEach((text, i) => {
        starts[i] = offset;
        offset += text.length + 1;
      });
      starts[texts.length] = offset;
      this.blob = { text: texts.join('\n') + (texts.length ? '\n' : ''), starts };
    }
    return this.blob;
  }

  inCategory(position, category) {
    return category === ALL_CATEGORIES || this.list[position]?.category === category;
  }

  // Positions of `category` whose product matches `query`, in catalogue
  // order, found one at a time as they are asked for.
  *matching(category, query) {
    const list = this.list;
    if (query.includes(SEP) || query.includes('\n')) {
      for (const i of this.positionsOf(category)) if (productMatches(list[i], query)) yield i;
      return;
    }
    const { text, starts } = this.searchBlob();
    let from = 0;
    for (;;) {
      const at = text.indexOf(query, from);
      if (at < 0) return;
      // The position whose text holds the match: the last start at or before it.
      let low = 0;
      let high = starts.length - 2;
      while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (starts[middle] <= at) low = middle;
        else high = middle - 1;
      }
      if (isRecord(list[low]) && this.inCategory(low, category)) yield low;
      from = starts[low + 1];
    }
  }

  // Those of `positions` whose product matches `query`.
  *within(positions, query) {
    const { text, starts } = this.searchBlob();
    const fieldwise = query.includes(SEP) || query.includes('\n');
    for (const i of positions) {
      const found = fieldwise
        ? productMatches(this.list[i], query)
        : text.slice(starts[i], starts[i + 1] - 1).includes(query);
      if (found) yield i;
    }
  }

  // Scanned codes are looked up here, so a scan costs the same whatever the
  // size of the catalogue.
  codeIndex() {
    if (!this.codes) this.codes = buildCodeIndex(this.list);
    return this.codes;
  }
}

export function catalogPart(platform) {
  const storage = platform.storage;
  const cache = createCatalogueCache({
    indexedDB: platform.indexedDB,
    // Removed to make room for the sales journal: the next load writes it all.
    onDropped: () => {
      state.dirty = true;
      if (!state.told) {
        state.told = true;
        state.tell?.();
      }
    },
  });
  // The grid's scroll box and its end-of-grid watch, once the markup hands
  // them over.
  const grid = { scrollBox: null, recheck: () => {} };
  const gridRestarted = () => {
    if (grid.scrollBox) grid.scrollBox.scrollTop = 0;
    grid.recheck();
  };
  const state = {
    list: EMPTY,
    index: null,
    // Last filter result and the queries remembered for its category.
    filter: null,
    queries: new Map(),
    visible: null,
    // basket id -> Map(numeric product id -> units reserved by that basket)
    reserved: new Map(),
    warmup: null,
    // The server's version of the catalogue in memory (null: unknown).
    version: null,
    // The catalogue in memory came from the cache or the server.
    cached: false,
    // The cache lags behind memory (a refused write): the next load writes it all.
    dirty: false,
    // "Catalogue Not Saved" shown since the last whole write that succeeded.
    told: false,
    // Start-up's read of the cache; loads wait for it.
    restoring: null,
    // Loads run one after another.
    loads: Promise.resolve(),
    // Cache writes in flight, in order.
    writes: Promise.resolve(),
    // Lists assigned so far, so that a late cache read never replaces a newer list.
    assigned: 0,
    // Tells the cashier the catalogue is not saved (set at start-up).
    tell: null,
    // Stock records waiting to be written (numeric id -> record), and their timer.
    stockWrites: new Map(),
    stockTimer: null,
    refresh: null,
  };

  function index() {
    if (!state.index) state.index = new CatalogueIndex(state.list);
    return state.index;
  }

  function scheduleWarmup() {
    if (typeof platform.setTimeout !== 'function') return;
    if (state.warmup !== null && typeof platform.clearTimeout === 'function') platform.clearTimeout(state.warmup);
    state.warmup = platform.setTimeout(() => {
      state.warmup = null;
      index().searchBlob();
      index().codeIndex();
    }, SEARCH_WARMUP_MS);
  }

  function basketReservations(basketId, create) {
    let held = state.reserved.get(basketId);
    if (!held && create) state.reserved.set(basketId, (held = new Map()));
    return held;
  }

  // Units every basket together holds, per numeric product id.
  function heldTotals() {
    const totals = new Map();
    for (const held of state.reserved.values()) {
      for (const [id, units] of held) totals.set(id, (totals.get(id) ?? 0) + units);
    }
    return totals;
  }

  // Server records as memory holds them: a product some basket holds units
  // of is copied with those units taken off, so the record the cache is
  // given keeps the server's figure.
  function withReservations(list, totals) {
    if (totals.size === 0) return list;
    return list.map((product) => {
      const held = totals.get(numericId(product?.id)) ?? 0;
      return held ? { ...product, available_stock: stockNumber(product) - held } : product;
    });
  }

  // Memory's records as the cache keeps them: without reservations.
  function withoutReservations(list, totals) {
    if (totals.size === 0) return list;
    return list.map((product) => {
      const held = totals.get(numericId(product?.id)) ?? 0;
      return held ? { ...product, available_stock: stockNumber(product) + held } : product;
    });
  }

  function removeOlderCache() {
    try {
      storage?.removeItem(CATALOGUE_CACHE_KEY);
    } catch {
      // Left for the next start-up to move again.
    }
  }

  // Follows a cache write: a refusal is told once (`tell`) and makes the
  // next load write the whole catalogue; a whole write that succeeds clears
  // both.
  function saveCache(writing, whole, tell) {
    const followed = writing.then((saved) => {
      if (!cache.available) return;
      if (saved) {
        if (whole) {
          state.dirty = false;
          state.told = false;
          removeOlderCache();
        }
        return;
      }
      state.dirty = true;
      if (!state.told) {
        state.told = true;
        tell();
      }
    });
    state.writes = state.writes.then(() => followed);
  }

  function versionOf(result) {
    const version = Number(result?.version);
    return result?.version !== undefined && result?.version !== null && Number.isSafeInteger(version) ? version : null;
  }

  // The catalogue after a delta: `changed` replaces the products with its
  // ids where they stand (new ones are added at the end), `removed` ids go.
  function mergeDelta(changed, removed, totals) {
    const incoming = new Map();
    for (const product of changed) {
      const id = numericId(product?.id);
      if (!Number.isNaN(id)) incoming.set(id, product);
    }
    const adjusted = (product) => withReservations([product], totals)[0];
    const next = [];
    const placed = new Set();
    for (const product of state.list) {
      const id = numericId(product?.id);
      const fresh = incoming.get(id);
      if (fresh !== undefined && !placed.has(id)) {
        next.push(adjusted(fresh));
        placed.add(id);
      } else if (!removed.has(id)) {
        next.push(product);
      }
    }
    for (const product of changed) {
      const id = numericId(product?.id);
      if (!placed.has(id)) {
        next.push(adjusted(product));
        placed.add(id);
      }
    }
    return next;
  }

  // Writes the stock records waiting, now.
  function writeStock() {
    if (state.stockTimer !== null) platform.clearTimeout?.(state.stockTimer);
    state.stockTimer = null;
    if (state.stockWrites.size === 0) return;
    const records = [...state.stockWrites.values()];
    state.stockWrites = new Map();
    saveCache(cache.put(records), false, () => state.tell?.());
  }

  // The matches for the component's catalogue, category and search. Results
  // found in full are remembered per query, and a longer query looks only
  // among the matches of the one before it.
  function currentMatches(version, category, search) {
    const key = { version, category, query: normalizeQuery(search) };
    const last = state.filter;
    if (last && last.version === key.version && last.category === key.category && last.query === key.query) {
      return last;
    }
    const catalogue = index();
    const sameView = last && last.version === key.version && last.category === key.category;
    if (!sameView) state.queries = new Map();
    let matches;
    if (key.query === '') {
      matches = new Matches(key, {
        found: catalogue.positionsOf(key.category),
        products: catalogue.productsOf(key.category),
      });
    } else if (state.queries.has(key.query)) {
      matches = new Matches(key, { found: state.queries.get(key.query) });
    } else {
      // Every match of a longer query is a match of a query it contains.
      const narrowing = sameView && last.done && last.query !== '' && key.query.includes(last.query);
      const remember = (found) => {
        if (state.queries.size >= QUERY_MEMORY) state.queries.delete(state.queries.keys().next().value);
        state.queries.set(key.query, found);
      };
      matches = new Matches(key, {
        source: narrowing ? catalogue.within(last.found, key.query) : catalogue.matching(key.category, key.query),
        onComplete: remember,
      });
    }
    state.filter = matches;
    return matches;
  }

  return {
    catalogVersion: 0,
    categories: [],
    _activeCategory: ALL_CATEGORIES,
    _search: '',
    catalogError: '',
    gridLimit: GRID_PAGE_SIZE,
    // Per-product change counters read by the stock badges (product id -> n).
    stockTicks: {},

    get products() {
      void this.catalogVersion;
      return state.list;
    },

    set products(list) {
      state.list = markRaw(Array.isArray(list) ? list : []);
      state.index = null;
      state.filter = null;
      state.queries = new Map();
      state.visible = null;
      // A new list carries no reservation of any basket.
      state.reserved = new Map();
      state.assigned += 1;
      this.catalogVersion += 1;
      grid.recheck();
      if (state.list.length > 0) scheduleWarmup();
    },

    get active_category() {
      return this._activeCategory;
    },

    set active_category(name) {
      this._activeCategory = name;
      this.gridLimit = GRID_PAGE_SIZE;
      gridRestarted();
    },

    get search() {
      return this._search;
    },

    set search(text) {
      this._search = text;
      this.gridLimit = GRID_PAGE_SIZE;
      gridRestarted();
    },

    get filteredProducts() {
      const matches = currentMatches(this.catalogVersion, this.active_category, this.search);
      if (!matches.products) {
        matches.reach(Infinity);
        const list = index().list;
        matches.products = markRaw(matches.found.map((i) => list[i]));
      }
      return matches.products;
    },

    // Nothing matches the category and search (the grid's empty state).
    get noProductsFound() {
      return currentMatches(this.catalogVersion, this.active_category, this.search).reach(1) === 0;
    },

    get visibleProducts() {
      const matches = currentMatches(this.catalogVersion, this.active_category, this.search);
      const limit = this.gridLimit;
      const last = state.visible;
      if (last && last.matches === matches && last.limit === limit) return last.items;
      matches.reach(limit);
      const list = index().list;
      const items = markRaw(matches.found.slice(0, limit).map((i) => list[i]));
      // Tiles hand these to addToCart; keeping them raw means the basket
      // copies and stock changes work on the catalogue entry itself.
      for (const product of items) markRaw(product);
      state.visible = { matches, limit, items };
      return items;
    },

    get hasMoreProducts() {
      const limit = this.gridLimit;
      return currentMatches(this.catalogVersion, this.active_category, this.search).reach(limit + 1) > limit;
    },

    // The grid's scroll box goes back to the top whenever the grid starts
    // again from its first slice (a new search or category).
    keepGridAtTop(scrollBox) {
      grid.scrollBox = scrollBox;
    },

    // The sentinel asks for the next slice whenever it comes within a screen
    // or so of view. It is watched again each time the grid changes, so one
    // still in view after a slice was drawn (or after a new search) asks
    // again.
    loadMoreNearEnd(sentinel, scrollBox) {
      const watcher = platform.observeIntersection?.(
        (entries) => entries.some((entry) => entry.isIntersecting) && this.showMoreProducts(),
        { root: scrollBox, rootMargin: '0px 0px 600px 0px' },
      );
      if (!watcher) return;
      watcher.observe(sentinel);
      grid.recheck = () => {
        watcher.unobserve(sentinel);
        watcher.observe(sentinel);
      };
    },

    showMoreProducts() {
      if (
        currentMatches(this.catalogVersion, this.active_category, this.search).reach(this.gridLimit + 1) >
        this.gridLimit
      ) {
        this.gridLimit += GRID_PAGE_SIZE;
        grid.recheck();
      }
    },

    stockOf(product) {
      if (!isRecord(product)) return 0;
      void this.stockTicks[product.id];
      return stockNumber(product);
    },

    stockLabel(product) {
      const stock = this.stockOf(product);
      if (stock <= 0) return 'Out of stock';
      return isMeasured(product) ? `${quantityText(product, stock)} left` : `${stock} left`;
    },

    stockBadgeClass(product) {
      const stock = this.stockOf(product);
      if (stock > 10) return 'bg-pos-success';
      if (stock > 0) return 'bg-pos-warning';
      return 'bg-pos-danger';
    },

    // The catalogue entry whose id, as a number, equals `id` as a number.
    findProduct(id) {
      const key = numericId(id);
      if (Number.isNaN(key)) return undefined;
      return index().byId.get(key);
    },

    // What a ScannedCode names in the catalogue (see lookupCode).
    findByCode(code) {
      return lookupCode(index().codeIndex(), code);
    },

    // Takes `units` off the product's stock for the basket `basketId`.
    reserveStock(product, units, basketId) {
      product.available_stock = roundQuantity(stockNumber(product) - units);
      const id = numericId(product.id);
      const held = basketReservations(basketId, true);
      held.set(id, roundQuantity((held.get(id) ?? 0) + units));
      this.touchStock(product);
    },

    // Gives back up to `units` that the basket `basketId` holds of the
    // product; returns how many went back.
    releaseStock(product, units, basketId) {
      const id = numericId(product.id);
      const held = basketReservations(basketId, false);
      const returned = Math.min(units, held?.get(id) ?? 0);
      if (returned <= 0) return 0;
      const left = roundQuantity(held.get(id) - returned);
      if (left > 0) held.set(id, left);
      else held.delete(id);
      product.available_stock = roundQuantity(stockNumber(product) + returned);
      this.touchStock(product);
      return returned;
    },

    // Gives back everything the basket `basketId` still holds.
    releaseBasketStock(basketId) {
      const held = state.reserved.get(basketId);
      state.reserved.delete(basketId);
      if (!held) return;
      for (const [id, units] of held) {
        const product = this.findProduct(id);
        if (!product) continue;
        product.available_stock = roundQuantity(stockNumber(product) + units);
        this.touchStock(product);
      }
    },

    touchStock(product) {
      const key = product.id;
      this.stockTicks[key] = (this.stockTicks[key] ?? 0) + 1;
    },

    // Start-up: the cached catalogue (drawn before the server answers), and
    // its refresh while the terminal runs.
    start() {
      this.restoreCatalogue();
      this.startCatalogueRefresh();
    },

    // Gives back every unit every basket holds: the catalogue as cached.
    dropReservations() {
      const reserved = state.reserved;
      state.reserved = new Map();
      for (const held of reserved.values()) {
        for (const [id, units] of held) {
          const product = this.findProduct(id);
          if (!product) continue;
          product.available_stock = stockNumber(product) + units;
          this.touchStock(product);
        }
      }
    },

    // Start-up: the cached catalogue. An older cache in local storage is
    // drawn at once and moved to IndexedDB; otherwise the grid is drawn when
    // the database has been read. Resolves when the catalogue is in memory.
    restoreCatalogue() {
      state.tell = () => this.showToast('warning', NOT_SAVED_TITLE, NOT_SAVED_TEXT);
      const older = readText(storage, CATALOGUE_CACHE_KEY);
      const list = older === null ? null : parseList(older);
      if (list !== null && list.length > 0) {
        this.products = list;
        state.cached = true;
        state.dirty = true;
        if (!cache.available) return (state.restoring = Promise.resolve());
        const moving = cache.replace(list, null).then((saved) => {
          if (!saved) return;
          state.dirty = false;
          removeOlderCache();
        });
        state.writes = state.writes.then(() => moving);
        return (state.restoring = moving);
      }
      if (older !== null) removeOlderCache();
      const assigned = state.assigned;
      state.restoring = cache.read().then((found) => {
        if (!found || state.assigned !== assigned) return;
        this.products = found.products;
        state.version = found.version;
        state.cached = true;
      });
      return state.restoring;
    },

    // Resolves once every cache write started so far has finished.
    whenCatalogueSaved() {
      writeStock();
      return state.writes;
    },

    // Clear: every reservation dropped, as a reload from the cache gives.
    // Nothing loaded or cached yet: false, and nothing changes.
    reloadProductsFromCache() {
      if (!state.cached) return false;
      this.dropReservations();
      return true;
    },

    // A load: what changed since the version in memory, or the whole
    // catalogue (`{ whole: true }`, or when no version is known). Loads run
    // one after another; a failed one leaves the catalogue as it is.
    load_stock(options) {
      const run = state.loads.then(() => this.loadCatalogueNow(options));
      state.loads = run.catch(() => {});
      return run;
    },

    async loadCatalogueNow({ whole = false } = {}) {
      this.catalogError = '';
      try {
        await state.restoring;
      } catch {
        // Start-up without a cache.
      }
      const since = whole ? null : state.version;
      try {
        const result = await this.authStore.client.getProducts(since ?? undefined);
        // Stock waiting to be written goes first, so the load's own write
        // comes after it.
        writeStock();
        const list = productListOf(result);
        if (list) {
          // A server that ignores `since` answers the whole catalogue.
          const delta = result.delta === true && since !== null && state.version === since;
          const removed = new Set((delta && Array.isArray(result.removed) ? result.removed : []).map(numericId));
          const version = versionOf(result);
          const totals = heldTotals();
          const reserved = state.reserved;
          const next = delta ? mergeDelta(list, removed, totals) : withReservations(list, totals);
          this.products = next;
          // What the baskets hold stays held across a load.
          state.reserved = reserved;
          state.version = version;
          state.cached = true;
          const tell = () => this.showToast('warning', NOT_SAVED_TITLE, NOT_SAVED_TEXT);
          if (!delta) {
            saveCache(cache.replace(list, version), true, tell);
          } else if (state.dirty) {
            saveCache(cache.replace(withoutReservations(next, totals), version), true, tell);
          } else {
            saveCache(cache.update({ changed: list, removed: [...removed], version, products: next }), false, tell);
          }
        } else {
          this.catalogError = result?.message || LOAD_ERROR_TEXT;
        }
      } catch (error) {
        this.catalogError = error?.message || LOAD_ERROR_TEXT;
      }
      this.categories = [ALL_CATEGORIES, ...index().categoryNames];
    },

    // Asks for changes every REFRESH_MS while the terminal is online.
    startCatalogueRefresh() {
      if (state.refresh !== null || typeof platform.setTimeout !== 'function') return;
      const tick = () => {
        state.refresh = platform.setTimeout(tick, REFRESH_MS);
        if (this.isOnlineMode === false || platform.isOnline?.() === false) return;
        this.load_stock().catch(() => {});
      };
      state.refresh = platform.setTimeout(tick, REFRESH_MS);
    },

    // Stock moved by a sale (positive quantities) or a refund (negative):
    // each named product's stock and `sold` change in memory, and only those
    // products are written to the cache. Quantities may be fractional. A
    // sale never takes the cached stock below 0. Reservations stay.
    applyStockChanges(changes) {
      const totals = heldTotals();
      const records = [];
      for (const change of changes ?? []) {
        const product = this.findProduct(change?.id);
        const quantity = Number(change?.quantity);
        if (!product || !Number.isFinite(quantity)) continue;
        const held = totals.get(numericId(product.id)) ?? 0;
        const cachedStock = stockNumber(product) + held;
        const after = roundQuantity(quantity > 0 ? Math.max(0, cachedStock - quantity) : cachedStock - quantity);
        product.available_stock = roundQuantity(after - held);
        product.sold = roundQuantity((Number(product.sold) || 0) + quantity);
        records.push({ ...product, available_stock: after });
        this.touchStock(product);
      }
      if (records.length === 0) return;
      // Written a moment later, once the sale has been posted: the sale is in
      // the journal and the queue already, and the cache's write must not
      // hold up the post that the success overlay waits for.
      for (const record of records) state.stockWrites.set(numericId(record.id), record);
      state.tell = () => this.showToast('warning', NOT_SAVED_TITLE, NOT_SAVED_TEXT);
      if (state.stockTimer === null && typeof platform.setTimeout === 'function') {
        state.stockTimer = platform.setTimeout(writeStock, STOCK_WRITE_DELAY_MS);
      } else if (typeof platform.setTimeout !== 'function') {
        writeStock();
      }
    },

    // After a sale: its stock deducted, and every basket's reservations
    // dropped (the catalogue as cached).
    update_product_stock(items) {
      this.applyStockChanges(items);
      this.dropReservations();
    },
  };
}
