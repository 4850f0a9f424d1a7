// The product catalogue: the in-memory product list with the stock that open
// baskets have reserved, its cache in local storage ("products"), the
// category bar, and the filtered product grid.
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
// - `filteredProducts` (every match, catalogue order) is memoised on
//   (catalogVersion, active_category, search). Each product's search text is
//   built once per catalogue; a category's products are indexed once per
//   catalogue; narrowing a search only rescans the previous matches.
//   Use it for the empty state: `x-show="filteredProducts.length === 0"`.
// - Draw `visibleProducts`, the first `gridLimit` entries of
//   `filteredProducts`:
//     <template x-for="product in visibleProducts" :key="product.id">
//   Put a sentinel after the last tile, shown while `hasMoreProducts`, that
//   calls `showMoreProducts()` when it scrolls into view (an
//   IntersectionObserver rooted at the grid's scroll box, with a margin of a
//   screen or so). Each call draws `GRID_PAGE_SIZE` more tiles; every match
//   stays reachable by scrolling. `gridLimit` goes back to one page
//   whenever `search` or `active_category` is set, so scroll the grid back to
//   the top on those changes as well.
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
// more than that basket still holds: reloading the catalogue from the cache
// (a load, a Clear, a sale) drops every reservation, and a basket whose units
// were dropped that way has nothing left to give back.

import { buildCodeIndex, lookupCode } from './scan-codes.js';
import { CATALOGUE_CACHE_KEY, isRecord, readText, storableJson } from './storage.js';

export { CATALOGUE_CACHE_KEY };
export const ALL_CATEGORIES = 'All';
export const GRID_PAGE_SIZE = 30;
export const LOAD_ERROR_TEXT = 'Unable to load products from the server.';

// Delay before the search texts of a freshly assigned catalogue are built,
// so the first keystroke does not pay for them and the first paint is not
// held up by them.
const SEARCH_WARMUP_MS = 300;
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

function present(value) {
  return value !== undefined && value !== null;
}

// What a search is matched against, per field, in the order the fields are
// tried: names, codes and texts lower-cased, the price with two decimals,
// the barcode exactly as stored.
function searchFields(product) {
  const fields = [];
  for (const key of ['name', 'sub_title', 'uuid']) {
    if (present(product[key])) fields.push(String(product[key]).toLowerCase());
  }
  if (present(product.sale_price)) {
    const price = Number(product.sale_price);
    if (Number.isFinite(price)) fields.push(price.toFixed(2));
  }
  if (present(product.description)) fields.push(String(product.description).toLowerCase());
  if (present(product.barcode)) fields.push(String(product.barcode));
  return fields;
}

export function searchText(product) {
  return isRecord(product) ? searchFields(product).join(SEP) : '';
}

export function normalizeQuery(search) {
  return String(search ?? '')
    .toLowerCase()
    .trim();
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

// Everything derived from one catalogue list. Rebuilt only when a new list
// is assigned; stock changes leave it as it is.
class CatalogueIndex {
  constructor(list) {
    this.list = list;
    this.byId = new Map();
    this.byCategory = new Map();
    this.all = [];
    this.texts = null;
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

  searchTexts() {
    if (!this.texts) this.texts = this.list.map(searchText);
    return this.texts;
  }

  // Scanned codes are looked up here, so a scan costs the same whatever the
  // size of the catalogue.
  codeIndex() {
    if (!this.codes) this.codes = buildCodeIndex(this.list);
    return this.codes;
  }

  // Positions among `positions` whose product matches `query`.
  scan(positions, query) {
    const list = this.list;
    if (query.includes(SEP)) return positions.filter((i) => productMatches(list[i], query));
    const texts = this.searchTexts();
    const found = [];
    for (const i of positions) {
      if (texts[i].includes(query)) found.push(i);
    }
    return found;
  }
}

export function catalogPart(platform) {
  const storage = platform.storage;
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
      index().searchTexts();
      index().codeIndex();
    }, SEARCH_WARMUP_MS);
  }

  // Writes the catalogue cache. When storage refuses it (a catalogue beyond
  // the quota), the older cache is removed rather than left to come back at
  // the next reload over a newer catalogue; the error is passed on.
  function writeCache(list) {
    try {
      storage.setItem(CATALOGUE_CACHE_KEY, storableJson(list));
    } catch (error) {
      try {
        storage.removeItem(CATALOGUE_CACHE_KEY);
      } catch {
        // Nothing more can be done about storage here.
      }
      throw error;
    }
  }

  function basketReservations(basketId, create) {
    let held = state.reserved.get(basketId);
    if (!held && create) state.reserved.set(basketId, (held = new Map()));
    return held;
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
      this.catalogVersion += 1;
      if (state.list.length > 0) scheduleWarmup();
    },

    get active_category() {
      return this._activeCategory;
    },

    set active_category(name) {
      this._activeCategory = name;
      this.gridLimit = GRID_PAGE_SIZE;
    },

    get search() {
      return this._search;
    },

    set search(text) {
      this._search = text;
      this.gridLimit = GRID_PAGE_SIZE;
    },

    get filteredProducts() {
      const version = this.catalogVersion;
      const category = this.active_category;
      const query = normalizeQuery(this.search);
      const last = state.filter;
      if (last && last.version === version && last.category === category && last.query === query) {
        return last.products;
      }
      const catalogue = index();
      if (!last || last.version !== version || last.category !== category) state.queries = new Map();

      let positions;
      let products;
      if (query === '') {
        positions = catalogue.positionsOf(category);
        products = catalogue.productsOf(category);
      } else {
        positions = state.queries.get(query);
        if (!positions) {
          // Every match of a longer query is a match of a query it contains.
          const narrowing =
            last &&
            last.version === version &&
            last.category === category &&
            last.query !== '' &&
            query.includes(last.query);
          positions = catalogue.scan(narrowing ? last.positions : catalogue.positionsOf(category), query);
          if (state.queries.size >= QUERY_MEMORY) state.queries.delete(state.queries.keys().next().value);
          state.queries.set(query, positions);
        }
        products = markRaw(positions.map((i) => catalogue.list[i]));
      }
      state.filter = { version, category, query, positions, products };
      return products;
    },

    get visibleProducts() {
      const filtered = this.filteredProducts;
      const limit = this.gridLimit;
      const last = state.visible;
      if (last && last.filtered === filtered && last.limit === limit) return last.items;
      const items = markRaw(filtered.slice(0, limit));
      // Tiles hand these to addToCart; keeping them raw means the basket
      // copies and stock changes work on the catalogue entry itself.
      for (const product of items) markRaw(product);
      state.visible = { filtered, limit, items };
      return items;
    },

    get hasMoreProducts() {
      return this.filteredProducts.length > this.gridLimit;
    },

    showMoreProducts() {
      if (this.filteredProducts.length > this.gridLimit) this.gridLimit += GRID_PAGE_SIZE;
    },

    stockOf(product) {
      if (!isRecord(product)) return 0;
      void this.stockTicks[product.id];
      return stockNumber(product);
    },

    stockLabel(product) {
      const stock = this.stockOf(product);
      return stock > 0 ? `${stock} left` : 'Out of stock';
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
      product.available_stock = stockNumber(product) - units;
      const id = numericId(product.id);
      const held = basketReservations(basketId, true);
      held.set(id, (held.get(id) ?? 0) + units);
      this.touchStock(product);
    },

    // Gives back up to `units` that the basket `basketId` holds of the
    // product; returns how many went back.
    releaseStock(product, units, basketId) {
      const id = numericId(product.id);
      const held = basketReservations(basketId, false);
      const returned = Math.min(units, held?.get(id) ?? 0);
      if (returned <= 0) return 0;
      const left = held.get(id) - returned;
      if (left > 0) held.set(id, left);
      else held.delete(id);
      product.available_stock = stockNumber(product) + returned;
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
        product.available_stock = stockNumber(product) + units;
        this.touchStock(product);
      }
    },

    touchStock(product) {
      const key = product.id;
      this.stockTicks[key] = (this.stockTicks[key] ?? 0) + 1;
    },

    // Start-up: the cached catalogue, or none when the cache is missing or
    // does not hold a list.
    start() {
      this.restoreCatalogue();
    },

    restoreCatalogue() {
      this.products = parseList(readText(storage, CATALOGUE_CACHE_KEY) ?? '[]');
    },

    // Replaces the in-memory catalogue with the cached one. Nothing cached:
    // the catalogue stays as it is and false is returned.
    reloadProductsFromCache() {
      const text = readText(storage, CATALOGUE_CACHE_KEY);
      if (text === null) return false;
      this.products = parseList(text);
      return true;
    },

    async load_stock() {
      this.catalogError = '';
      let fresh = false;
      try {
        const result = await this.authStore.client.getProducts();
        const list = productListOf(result);
        if (list) {
          // The server's list stays in memory even if it cannot be cached.
          this.products = list;
          fresh = true;
          writeCache(list);
        } else {
          this.catalogError = result?.message || LOAD_ERROR_TEXT;
        }
      } catch (error) {
        this.catalogError = error?.message || LOAD_ERROR_TEXT;
      }
      // Every load ends on the cached catalogue, without reservations. After
      // a fresh answer the list in memory already is that catalogue (or the
      // one storage could not take, the older cache removed).
      if (!fresh) this.reloadProductsFromCache();
      this.categories = [ALL_CATEGORIES, ...index().categoryNames];
    },

    update_product_stock(items) {
      const text = readText(storage, CATALOGUE_CACHE_KEY);
      const cached = text !== null;
      let list;
      if (cached) {
        list = JSON.parse(text);
        if (!Array.isArray(list)) throw new TypeError('The catalogue cache does not hold a list.');
      } else {
        // Nothing cached (the session was cleared): start from the catalogue
        // in memory with the baskets' reservations added back, as a reload
        // from the cache would give.
        list = state.list.map((product) => (isRecord(product) ? { ...product } : product));
      }
      const byId = new Map();
      for (const product of list) {
        if (!isRecord(product)) continue;
        const id = numericId(product.id);
        if (!Number.isNaN(id) && !byId.has(id)) byId.set(id, product);
      }
      if (!cached) {
        for (const held of state.reserved.values()) {
          for (const [id, units] of held) {
            const product = byId.get(id);
            if (product) product.available_stock = stockNumber(product) + units;
          }
        }
      }
      for (const item of items ?? []) {
        const product = byId.get(numericId(item?.id));
        const sold = Number(item?.quantity);
        if (!product || !Number.isFinite(sold)) continue;
        product.available_stock = Math.max(0, stockNumber(product) - sold);
        product.sold = (Number(product.sold) || 0) + sold;
      }
      this.products = list;
      try {
        writeCache(list);
      } catch {
        // The sale is counted in memory; without a cache the next deduction
        // and Clear work from memory too, until a load caches a catalogue.
      }
    },
  };
}
