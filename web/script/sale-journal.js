// The sale journal: every sale is written to IndexedDB, one record per
// transaction id, before it is posted, and marked delivered once the server
// holds it. Local storage reaches disk some time after each write, and a
// sale being posted lives only in memory; an IndexedDB transaction is on
// disk when it completes, so after a crash or a power cut the journal still
// knows every sale the cashier saw complete. At start-up the queue takes
// back every journaled sale that is neither delivered nor queued.
//
// Without IndexedDB (or when it cannot be opened) the journal does nothing
// and every operation resolves to its empty answer: the queue in local
// storage still works as it always did.
//
// The journal also numbers the records: a record journaled for the first
// time gets the terminal's next `sequence` (1, 2, 3...) and its `chain`
// link (sale-chain.js), and the head of the numbering (the last sequence
// and its chain) moves in the same transaction that stores the record. So
// a number is taken exactly when a record is on disk: no gap after a crash
// or a power cut, and no number twice.

import { CHAIN_START, chainLink } from './sale-chain.js';

export const JOURNAL_DB = 'tarvik-sales';
export const JOURNAL_STORE = 'sales';
// The heads of the numbering, one per series (the terminal number the back
// office gave at activation: a terminal paired anew starts again at 1):
// { key: "receipts:<series>", last, chain }.
export const NUMBERING_STORE = 'numbering';
const numberingKey = (series) => `receipts:${series ?? ''}`;
// Delivered records are kept this long, then pruned at start-up.
export const JOURNAL_RETENTION_MS = 30 * 24 * 60 * 60 * 1000;

const DELIVERED_INDEX = 'delivered';
const DELIVERED = 1;
const UNDELIVERED = 0;

function request(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

// Resolves when the transaction is committed; `oncomplete` is the point at
// which the engine has the data on disk.
function committed(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new Error('journal transaction aborted'));
  });
}

function openDatabase(factory) {
  return new Promise((resolve, reject) => {
    const req = factory.open(JOURNAL_DB, 2);
    req.onupgradeneeded = (event) => {
      const db = req.result;
      if (event.oldVersion < 1) {
        const store = db.createObjectStore(JOURNAL_STORE, { keyPath: 'transaction_id' });
        store.createIndex(DELIVERED_INDEX, 'delivered');
      }
      if (event.oldVersion < 2) db.createObjectStore(NUMBERING_STORE, { keyPath: 'key' });
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
    req.onblocked = () => reject(new Error('journal database blocked'));
  });
}

// A plain copy that structured cloning accepts (the framework hands out
// proxies, which IndexedDB refuses).
function plain(value) {
  return JSON.parse(JSON.stringify(value));
}

// `limit(promise, fallback)` bounds every wait on the database (by default
// none): a journal that is slow or stops answering must not hold the
// register up, so a call that runs late resolves to its empty answer. A slow
// open goes on, and calls made after it finished use the database.
// `makeRoom()` is asked once when a sale cannot be journaled (storage full);
// the write is then tried again.
export function createSaleJournal({
  indexedDB,
  now = () => Date.now(),
  limit = (promise) => promise,
  subtle = globalThis.crypto?.subtle,
  makeRoom = null,
} = {}) {
  let opening = null;
  // Numbering waits its turn: one record at a time reads the head, hashes
  // and writes.
  let numbering = Promise.resolve();
  // The heads as last written here, by series key: a sale then needs no
  // read of its own before the write, which checks the head anyway.
  const heads = new Map();

  function database() {
    if (!indexedDB) return Promise.resolve(null);
    opening ??= openDatabase(indexedDB).catch(() => null);
    return limit(opening, null);
  }

  async function write(work) {
    const db = await database();
    if (!db) return false;
    const tx = db.transaction(JOURNAL_STORE, 'readwrite', { durability: 'strict' });
    const done = committed(tx);
    await work(tx.objectStore(JOURNAL_STORE));
    await done;
    return true;
  }

  function entryOf(sale) {
    return {
      transaction_id: String(sale.transaction_id),
      sale,
      delivered: UNDELIVERED,
      journaled_at: now(),
      delivered_at: null,
    };
  }

  async function head(db, key) {
    const tx = db.transaction(NUMBERING_STORE, 'readonly');
    const stored = await request(tx.objectStore(NUMBERING_STORE).get(key));
    return { last: stored?.last ?? 0, chain: stored?.chain ?? CHAIN_START };
  }

  // Stores the numbered record and moves the head, unless the head moved
  // since it was read (then nothing is written and the answer is false).
  async function writeNumbered(db, key, seen, record) {
    const tx = db.transaction([JOURNAL_STORE, NUMBERING_STORE], 'readwrite', { durability: 'strict' });
    const done = committed(tx);
    const numbers = tx.objectStore(NUMBERING_STORE);
    const current = await request(numbers.get(key));
    if ((current?.last ?? 0) !== seen.last || (current?.chain ?? CHAIN_START) !== seen.chain) {
      tx.abort();
      await done.catch(() => {});
      return false;
    }
    numbers.put({ key, last: record.sequence, chain: record.chain });
    tx.objectStore(JOURNAL_STORE).put(entryOf(record));
    await done;
    return true;
  }

  // The hash is worked out between reading the head and the write (WebCrypto
  // answers later than an IndexedDB transaction stays open), so the write
  // checks the head again and a moved head means another try.
  async function recordNumbered(sale, key) {
    const db = await database();
    if (!db) return false;
    const base = plain(sale);
    delete base.chain;
    for (let attempt = 0; attempt < 5; attempt += 1) {
      const seen = heads.get(key) ?? (await head(db, key));
      heads.delete(key);
      const record = { ...base, sequence: seen.last + 1 };
      record.chain = await chainLink(seen.chain, record, subtle);
      if (await writeNumbered(db, key, seen, record)) {
        heads.set(key, { last: record.sequence, chain: record.chain });
        sale.sequence = record.sequence;
        sale.chain = record.chain;
        return true;
      }
    }
    return false;
  }

  return {
    // True once the database is open; false without IndexedDB.
    async available() {
      return (await database()) !== null;
    },

    // Journals a sale as not yet delivered. A sale without a `sequence` is
    // numbered first, in `series`: its `sequence` and `chain` are set on
    // `sale` itself once the record is on disk. Resolves true once it is on
    // disk, false when there is no journal or the write failed.
    async record(sale, series = '') {
      // True once written; 'refused' when the database refused the write
      // (storage full), false without a journal or when it did not answer.
      const attempt = async () => {
        try {
          if (Number.isInteger(sale.sequence) || !subtle) {
            return await limit(
              write((store) => {
                store.put(entryOf(plain(sale)));
              }),
              false,
            );
          }
          const turn = numbering.then(() => recordNumbered(sale, numberingKey(series)));
          numbering = turn.catch(() => false);
          return await limit(turn, false);
        } catch {
          return 'refused';
        }
      };
      const first = await attempt();
      if (first !== 'refused') return first;
      if (!makeRoom) return false;
      try {
        if (!(await limit(Promise.resolve(makeRoom()), false))) return false;
      } catch {
        return false;
      }
      return (await attempt()) === true;
    },

    // The head of the numbering: { last, chain } (0 and 64 zeros before
    // the first record).
    async numberingHead(series = '') {
      const db = await database();
      if (!db) return { last: 0, chain: CHAIN_START };
      try {
        return await limit(head(db, numberingKey(series)), { last: 0, chain: CHAIN_START });
      } catch {
        return { last: 0, chain: CHAIN_START };
      }
    },

    // Marks the sales with these transaction ids delivered, in one
    // transaction. Ids the journal does not hold are skipped.
    async markDelivered(ids) {
      const keys = [...new Set(Array.from(ids ?? [], String))];
      if (keys.length === 0) return true;
      try {
        return await limit(
          write(async (store) => {
            const at = now();
            await Promise.all(
              keys.map(async (key) => {
                const entry = await request(store.get(key));
                if (!entry || entry.delivered === DELIVERED) return;
                entry.delivered = DELIVERED;
                entry.delivered_at = at;
                store.put(entry);
              }),
            );
          }),
          false,
        );
      } catch {
        return false;
      }
    },

    // Every sale not yet delivered, oldest first: [{ sale, journaled_at }].
    async undelivered() {
      const db = await database();
      if (!db) return [];
      try {
        const tx = db.transaction(JOURNAL_STORE, 'readonly');
        const entries = await limit(
          request(tx.objectStore(JOURNAL_STORE).index(DELIVERED_INDEX).getAll(UNDELIVERED)),
          [],
        );
        return entries
          .sort((a, b) => a.journaled_at - b.journaled_at)
          .map(({ sale, journaled_at }) => ({ sale, journaled_at }));
      } catch {
        return [];
      }
    },

    // Removes delivered records older than the retention period; resolves
    // to how many went.
    async prune(retentionMs = JOURNAL_RETENTION_MS) {
      const cutoff = now() - retentionMs;
      let removed = 0;
      try {
        await limit(
          write(
            (store) =>
              new Promise((resolve, reject) => {
                const cursorRequest = store.index(DELIVERED_INDEX).openCursor(DELIVERED);
                cursorRequest.onerror = () => reject(cursorRequest.error);
                cursorRequest.onsuccess = () => {
                  const cursor = cursorRequest.result;
                  if (!cursor) {
                    resolve();
                    return;
                  }
                  if (cursor.value.delivered_at < cutoff) {
                    cursor.delete();
                    removed += 1;
                  }
                  cursor.continue();
                };
              }),
          ),
          null,
        );
      } catch {
        // Pruning is housekeeping; the next start-up tries again.
      }
      return removed;
    },

    // Every record, for tests and diagnostics: [{ transaction_id, delivered, ... }].
    async all() {
      const db = await database();
      if (!db) return [];
      const tx = db.transaction(JOURNAL_STORE, 'readonly');
      return request(tx.objectStore(JOURNAL_STORE).getAll());
    },
  };
}
