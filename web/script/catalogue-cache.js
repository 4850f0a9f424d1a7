// The catalogue cache in IndexedDB: one record per product, keyed by its
// numeric id, and one meta record with the catalogue's version and, when the
// server's order is not id order, the order of the ids. Local storage holds
// a few megabytes and every write there rewrites the whole value; here a full
// load is one transaction, a refresh writes only the products it changed, and
// a sale only the products it sold.
//
// Every write resolves true once committed and false when the database
// refused it (storage full, the database could not be opened); reads resolve
// null when nothing complete is cached. Without IndexedDB at all `available`
// is false and every operation resolves to its empty answer.

export const CATALOGUE_DB = 'tarvik-catalogue';
const PRODUCTS = 'products';
const META = 'meta';
const META_KEY = 'catalogue';
// Records put in one go, and chunks put ahead of the engine (see putAll).
const PUT_CHUNK = 1000;
const PUTS_AHEAD = 8;

function request(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function abort(tx) {
  try {
    tx.abort();
  } catch {
    // Already aborted or finished.
  }
}

function committed(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new Error('catalogue transaction aborted'));
  });
}

// Removes the whole catalogue cache, to make room for the sales journal when
// storage is full: the catalogue can be fetched again, a sale cannot. Open
// caches close themselves for it (and say so through their `onDropped`).
// Resolves true once the database is gone.
export function freeCatalogueSpace(indexedDB) {
  if (!indexedDB) return Promise.resolve(false);
  return new Promise((resolve) => {
    try {
      const req = indexedDB.deleteDatabase(CATALOGUE_DB);
      req.onsuccess = () => resolve(true);
      req.onerror = () => resolve(false);
    } catch {
      resolve(false);
    }
  });
}

function openDatabase(factory, onClosed) {
  return new Promise((resolve, reject) => {
    const req = factory.open(CATALOGUE_DB, 1);
    req.onupgradeneeded = () => {
      req.result.createObjectStore(PRODUCTS);
      req.result.createObjectStore(META);
    };
    req.onsuccess = () => {
      const db = req.result;
      // The database is being removed (freeCatalogueSpace): let it go.
      db.onversionchange = () => {
        db.close();
        onClosed();
      };
      resolve(db);
    };
    req.onerror = () => reject(req.error);
    req.onblocked = () => reject(new Error('catalogue database blocked'));
  });
}

// The key a product is stored under: its id as a number, or null when it has
// none (such a product is kept in memory only).
export function productKey(product) {
  if (product === null || typeof product !== 'object') return null;
  const { id } = product;
  if (id === null || id === undefined || (typeof id === 'string' && id.trim() === '')) return null;
  const key = Number(id);
  return Number.isFinite(key) ? key : null;
}

// The ids in catalogue order, or null when that is ascending id order (what
// the database gives back by itself).
function orderOf(products) {
  const ids = [];
  let ascending = true;
  for (const product of products) {
    const key = productKey(product);
    if (key === null) continue;
    if (ids.length > 0 && key <= ids[ids.length - 1]) ascending = false;
    ids.push(key);
  }
  return ascending ? null : ids;
}

// The record to put for each of `products`, as the product is now: its
// stock and sold figure change in memory in place (a basket's reservation, a
// sale), and a chunk put later must not take those changes with it.
function asTheyAre(products) {
  const stock = products.map((product) => product?.available_stock);
  const sold = products.map((product) => product?.sold);
  return (i) => {
    const product = products[i];
    if (product.available_stock === stock[i] && product.sold === sold[i]) return product;
    const record = { ...product, available_stock: stock[i], sold: sold[i] };
    if (stock[i] === undefined) delete record.available_stock;
    if (sold[i] === undefined) delete record.sold;
    return record;
  };
}

// `onDropped` is called when the cache was removed to make room;
// `putChunk` and `putsAhead` are putAll's pace.
export function createCatalogueCache({
  indexedDB,
  onDropped = () => {},
  putChunk = PUT_CHUNK,
  putsAhead = PUTS_AHEAD,
} = {}) {
  let opening = null;

  function database() {
    if (!indexedDB) return Promise.resolve(null);
    const closed = () => {
      opening = null;
      onDropped();
    };
    opening ??= openDatabase(indexedDB, closed).catch(() => {
      opening = null;
      return null;
    });
    return opening;
  }

  // Runs `work(tx, products, meta)` in one read-write transaction; true once it
  // is committed. A write the engine refuses on the spot (a value it cannot
  // clone, storage full) aborts the whole transaction.
  async function write(work) {
    const db = await database();
    if (!db) return false;
    try {
      const tx = db.transaction([PRODUCTS, META], 'readwrite', { durability: 'relaxed' });
      const done = committed(tx);
      try {
        work(tx, tx.objectStore(PRODUCTS), tx.objectStore(META));
      } catch (error) {
        abort(tx);
        await done.catch(() => {});
        throw error;
      }
      await done;
      return true;
    } catch {
      return false;
    }
  }

  // Puts the products `putChunk` at a time, `putsAhead` chunks ahead: each
  // chunk puts one more once its first request has succeeded. One loop over
  // 100,000 records held the page for most of a second; this way the page
  // draws between chunks, and the engine (whose answer to each request is
  // what a whole write's time is made of) always has the next ones queued,
  // also while the page is busy for a moment. Each product is put as it was
  // when the write was asked for. A put refused in a later chunk aborts the
  // transaction as a refusal in the first does.
  // `recordOf` is asTheyAre(products), taken when the write was asked for.
  function putAll(tx, store, products, recordOf) {
    let at = 0;
    const chunk = () => {
      let first = null;
      while (first === null && at < products.length) {
        for (const end = Math.min(products.length, at + putChunk); at < end; at += 1) {
          const key = productKey(products[at]);
          if (key === null) continue;
          const request = store.put(recordOf(at), key);
          first ??= request;
        }
      }
      if (first !== null && at < products.length) {
        first.onsuccess = () => {
          try {
            chunk();
          } catch {
            abort(tx);
          }
        };
      }
    };
    for (let i = 0; i < putsAhead && at < products.length; i += 1) chunk();
  }

  return {
    available: Boolean(indexedDB),

    // { products, version } as last written, or null.
    async read() {
      const db = await database();
      if (!db) return null;
      try {
        const tx = db.transaction([PRODUCTS, META], 'readonly');
        const products = tx.objectStore(PRODUCTS);
        const meta = await request(tx.objectStore(META).get(META_KEY));
        if (!meta) return null;
        // The keys are read only when the order is not the keys' own.
        const ordered = Array.isArray(meta.order);
        const [values, keys] = await Promise.all([
          request(products.getAll()),
          ordered ? request(products.getAllKeys()) : null,
        ]);
        let list = values;
        if (ordered) {
          const byKey = new Map();
          keys.forEach((key, i) => byKey.set(key, values[i]));
          list = [];
          for (const key of meta.order) {
            const product = byKey.get(key);
            if (product === undefined) continue;
            list.push(product);
            byKey.delete(key);
          }
          for (const product of byKey.values()) list.push(product);
        }
        return { products: list, version: meta.version ?? null };
      } catch {
        return null;
      }
    },

    // The whole catalogue, replacing whatever was cached, in one transaction.
    replace(products, version) {
      const recordOf = asTheyAre(products);
      return write((tx, store, meta) => {
        store.clear();
        putAll(tx, store, products, recordOf);
        meta.put({ version: version ?? null, order: orderOf(products) }, META_KEY);
      });
    },

    // A refresh: `changed` products written, `removed` ids deleted, the new
    // version and the order of `products` (the catalogue after the change).
    update({ changed, removed, version, products }) {
      const recordOf = asTheyAre(changed ?? []);
      return write((tx, store, meta) => {
        for (const id of removed ?? []) {
          const key = productKey({ id });
          if (key !== null) store.delete(key);
        }
        putAll(tx, store, changed ?? [], recordOf);
        meta.put({ version: version ?? null, order: orderOf(products ?? []) }, META_KEY);
      });
    },

    // Products whose records changed in place (stock after a sale or a refund).
    put(products) {
      const recordOf = asTheyAre(products);
      return write((tx, store) => putAll(tx, store, products, recordOf));
    },
  };
}
