// The offline sales queue: sales the server did not take at checkout wait in
// local storage, oldest first, and are re-sent one at a time by sync passes.
// The queue is stored as a JSON list ("pending_sales") followed by one record
// per sale added since that list was written ("pending_sales.1", ".2", ...):
// adding a sale writes its own record only, so it costs the same with 5,000
// sales waiting as with none, while a pass (or anything else that changes
// the queue as a whole) writes the list again and removes the records. A
// queue stored as a list alone, as older releases kept it, reads as it is. Every sale is also kept in the sale journal
// (sale-journal.js) until the server holds it; the queue takes back from the
// journal whatever it lost (a crash before local storage reached disk, a
// write storage refused, a stored queue that no longer parses).
//
// The run-together names (`pending_sales`, `syncingpending_sales`,
// `openpending_salesModal`) are fixed by stored data and the markup.

import { createRetryTimer } from './retry-schedule.js';
import { createSaleJournal } from './sale-journal.js';
import { freeCatalogueSpace } from './catalogue-cache.js';
import { alreadyProcessed, postSale, saleTarget } from './sale-post.js';
import { readText, storableJson, storeText } from './storage.js';

export const QUEUE_KEY = 'pending_sales';
// The key of the `n`th sale added after the list, from 1.
export function queueRecordKey(n) {
  return `${QUEUE_KEY}.${n}`;
}
// A stored queue that does not parse is moved to this prefix plus the time,
// so no later write can overwrite it.
export const UNREADABLE_QUEUE_PREFIX = 'pending_sales_unreadable_';
export const RECONNECT_SYNC_DELAY_MS = 2000;
// The longest wait on the sale journal (opening it, a write, a read).
export const JOURNAL_WAIT_MS = 2000;

function sameId(a, b) {
  return String(a) === String(b);
}

// What a pass does with an entry after re-sending it. `alreadyProcessed`
// tells whether a 409 body said the server already holds the sale.
// Returns { keep, stop, state?, error_status? } (absent fields: unchanged).
export function resendDecision(outcome, alreadyProcessed) {
  const status = outcome?.response?.status;
  if (outcome?.state === 'fresh') return { keep: false, stop: false };
  if (status === 409 && alreadyProcessed) return { keep: false, stop: false };
  if (status === 419) return { keep: true, stop: true };
  if (outcome?.state === 'unresolved') return { keep: true, stop: true, state: 'unresolved' };
  if (outcome?.state === 'pending') return { keep: true, stop: false, state: 'pending' };
  return { keep: true, stop: false, state: 'failed', error_status: Number.isInteger(status) ? status : null };
}

// The queue with `record` merged in: an entry of the same transaction id
// is overlaid in its place (its bookkeeping kept unless the record carries
// its own); otherwise the record is appended as a new entry.
export function mergeIntoQueue(queue, record, now) {
  const list = queue.slice();
  const at = list.findIndex((entry) => sameId(entry?.transaction_id, record.transaction_id));
  if (at >= 0) list[at] = { ...list[at], ...record };
  else list.push({ ...record, created_at: now, attempts: 0, last_attempt_at: null });
  return list;
}

// Entries of `extra` that `queue` lacks, put in place by `created_at`, so the
// queue stays oldest first.
export function insertByAge(queue, extra) {
  const list = queue.slice();
  for (const entry of extra) {
    if (list.some((held) => sameId(held?.transaction_id, entry.transaction_id))) continue;
    const at = list.findIndex((held) => Number(held?.created_at) > Number(entry.created_at));
    if (at < 0) list.push(entry);
    else list.splice(at, 0, entry);
  }
  return list;
}

// How a queue stands after a pass: how many sales the pass delivered, how
// many still wait to be delivered, how many the server refused, and whether
// the pass ended because the server did not answer.
export function queueSummary(queue, delivered = 0, unreachable = false) {
  let refused = 0;
  for (const entry of queue) if (entry?.state === 'failed') refused += 1;
  return { delivered, waiting: queue.length - refused, refused, unreachable };
}

// The toast that reports a pass to the cashier, or null for none. A pass the
// cashier asked for always reports; "Sync Complete" only when no sale is left
// on the terminal. A pass that ran by itself speaks only when it delivered.
export function passToast(summary, { manual }) {
  const { delivered, waiting, refused, unreachable } = summary;
  const left = waiting + refused;
  if (!manual) {
    if (delivered === 0) return null;
    const rest = left > 0 ? ` ${left} still waiting.` : '';
    return {
      type: 'success',
      title: 'Sales Delivered',
      message: `${delivered} queued sale(s) delivered to the server.${rest}`,
    };
  }
  if (left === 0)
    return { type: 'success', title: 'Sync Complete', message: 'Pending sales successfully synced to backend.' };
  const refusals = refused > 0 ? ` (${refused} refused by the server)` : '';
  const reason = unreachable ? ' The server could not be reached.' : '';
  return {
    type: 'warning',
    title: 'Sync Incomplete',
    message: `${delivered} sale(s) delivered, ${left} still waiting${refusals}.${reason}`,
  };
}

function parsed(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isEntry(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) && 'transaction_id' in value;
}

// The queue as `list` (the stored list) and the records after it: each
// transaction once, the list's copy first (a record the list also holds was
// left by a write that stopped before it removed the records). `ids` gets
// the transaction ids.
function joined(list, records, ids) {
  const out = [];
  for (const entry of [...list, ...records]) {
    const id = String(entry?.transaction_id);
    if (ids.has(id)) continue;
    ids.add(id);
    out.push(entry);
  }
  return out;
}

// The stored queue as a page reading storage would see it (nothing set
// aside, unreadable parts skipped).
export function storedQueue(storage) {
  const list = parsed(readText(storage, QUEUE_KEY) ?? '[]');
  const records = [];
  for (let n = 1; ; n += 1) {
    const text = readText(storage, queueRecordKey(n));
    if (text === null) break;
    const record = parsed(text);
    if (isEntry(record)) records.push(record);
  }
  return joined(Array.isArray(list) ? list : [], records, new Set());
}

export function salesQueuePart(platform) {
  const storage = platform.storage;
  const now = () => (typeof platform.now === 'function' ? platform.now() : Date.now());
  const limit = (promise, fallback) =>
    new Promise((resolve, reject) => {
      const timer = platform.setTimeout(() => resolve(fallback), JOURNAL_WAIT_MS);
      promise.then(
        (value) => {
          platform.clearTimeout(timer);
          resolve(value);
        },
        (error) => {
          platform.clearTimeout(timer);
          reject(error);
        },
      );
    });
  // A full storage takes the catalogue cache (it can be fetched again) before
  // it takes a sale from the journal.
  const journal = createSaleJournal({
    indexedDB: platform.indexedDB,
    now,
    limit,
    subtle: platform.crypto?.subtle,
    makeRoom: () => freeCatalogueSpace(platform.indexedDB),
  });
  // Sales being posted by checkout: journaled, not yet delivered or queued.
  // Recovery leaves them to checkout.
  const inFlight = new Set();
  // Entries storage refused to take; written with the next queue write.
  let unstored = [];
  // The queue as last read or written: the stored list's text and entries
  // (an unchanged list is not parsed again), how many records follow it,
  // and the whole queue with its transaction ids. A sale added while it
  // stands becomes the next record without reading storage again.
  let known = null;
  // The unreadable queue text the cashier was last told about.
  let unreadableReported = null;
  // Start-up's journal recovery, awaited by whoever needs it finished.
  let restored = Promise.resolve();
  // The pass under way, so a confirmed sync can wait for it and report it.
  let running = null;
  // The register the automatic passes run on: the framework's reactive view
  // of it, taken from the operation that last armed the timer.
  let app = null;
  const retry = createRetryTimer({
    setTimeout: (fn, ms) => platform.setTimeout(fn, ms),
    clearTimeout: (id) => platform.clearTimeout(id),
    run: () => app?.runScheduledPass(),
  });

  return {
    pending_sales: [],
    pending_sales_modal: false,
    isSyncing: false,
    syncingpending_sales: false,
    showSyncConfirmationModal: false,

    // Start-up: the queue and the journal's sales back, and a pass as soon
    // as the network comes back.
    start() {
      this.restorePendingSales();
      platform.addEventListener?.('online', () => this.handleConnectionRestored());
    },

    // What the server's answer (or its absence) says about reaching it; the
    // session store keeps it (serverUnreachable in register-state.js).
    noteSaleOutcome(outcome) {
      if (outcome?.state === 'unresolved') this.authStore?.noteServerAnswer?.(false);
      else if (outcome?.response) this.authStore?.noteServerAnswer?.(true);
    },

    // The stored queue (plus entries storage refused earlier). A list that
    // does not parse is set aside under a key of its own and the cashier is
    // told; null when it could not be set aside, so nothing may overwrite it.
    // A record that does not parse is set aside the same way, and the queue
    // is then written again without it.
    readQueue() {
      const text = readText(storage, QUEUE_KEY);
      let list = [];
      if (known && text === known.text) {
        list = known.head;
      } else if (text !== null && text !== '') {
        const value = parsed(text);
        if (Array.isArray(value)) list = value;
        else if (value !== null && !this.setAsideQueue(text)) {
          known = null;
          return null;
        }
      }
      const records = [];
      let unreadable = false;
      let last = 0;
      for (; ; last += 1) {
        const recordText = readText(storage, queueRecordKey(last + 1));
        if (recordText === null) break;
        const record = parsed(recordText);
        if (isEntry(record)) records.push(record);
        else if (this.setAsideQueue(recordText, queueRecordKey(last + 1))) unreadable = true;
      }
      const ids = new Set();
      const queue = joined(list, records, ids);
      known = { text: text === '' ? null : text, head: list, tail: last, list: queue, ids };
      if (unreadable) {
        known.tail = Infinity;
        this.writeQueue(queue);
      }
      return unstored.length === 0 ? queue.slice() : insertByAge(queue, unstored);
    },

    // `from`: the key the unreadable text was under (the list's or a record's).
    setAsideQueue(text, from = QUEUE_KEY) {
      const key = `${UNREADABLE_QUEUE_PREFIX}${now()}${from === QUEUE_KEY ? '' : from.slice(QUEUE_KEY.length)}`;
      const saved = storeText(storage, key, text);
      if (saved) {
        try {
          if (from === QUEUE_KEY) storage.removeItem(QUEUE_KEY);
        } catch {
          // The next queue write replaces it.
        }
        this.showToast(
          'warning',
          'Pending Sales Unreadable',
          `The stored sales queue could not be read and was kept as ${key}. Sales in the journal are restored.`,
        );
      } else if (unreadableReported !== text) {
        // Said once: the value stays in place and is met at every read.
        unreadableReported = text;
        this.showToast(
          'error',
          'Pending Sales Unreadable',
          'The stored sales queue could not be read or set aside. New sales are kept in the journal.',
        );
      }
      return saved;
    },

    // Stores the queue as one list and shows it; the records after the old
    // list are removed once the new list holds them, the last first, so a
    // write cut short leaves records from 1 on that the list also holds.
    // Refused even after making room: the entries stay in memory and in the
    // journal, and the cashier is warned.
    writeQueue(list) {
      const text = storableJson(list);
      this.pending_sales = list;
      if (storeText(storage, QUEUE_KEY, text)) {
        let last = known?.tail ?? Infinity;
        if (last === Infinity) {
          last = 0;
          while (readText(storage, queueRecordKey(last + 1)) !== null) last += 1;
        }
        for (let n = last; n >= 1; n -= 1) {
          try {
            storage.removeItem(queueRecordKey(n));
          } catch {
            // Read again later, the list's copy first.
          }
        }
        unstored = [];
        known = { text, head: list, tail: 0, list, ids: null };
        return true;
      }
      return this.keepUnstored(list);
    },

    keepUnstored(list) {
      unstored = list;
      this.pending_sales = list;
      this.showToast(
        'warning',
        'Storage Full',
        'The sale could not be saved in local storage. It is kept in the sale journal and will still be synced.',
      );
      return false;
    },

    // Start-up: the stored queue into `pending_sales`, then (not awaited)
    // the journal's undelivered sales back into the queue and old delivered
    // records pruned.
    restorePendingSales() {
      const list = this.readQueue();
      if (list) this.pending_sales = list;
      restored = this.recoverJournal()
        .then(() => journal.prune())
        .catch(() => {})
        .then(() => this.keepTrying());
      return restored;
    },

    // Arms the automatic passes while sales wait and none is armed.
    keepTrying() {
      app = this;
      if (this.pending_sales.length > 0 && !retry.armed && !this.syncingpending_sales) retry.reset();
    },

    whenRestored() {
      return restored;
    },

    // Puts back into the queue every journaled sale that is neither
    // delivered, queued nor being posted. Resolves to how many came back.
    async recoverJournal() {
      const records = await journal.undelivered();
      if (records.length === 0) return 0;
      const queue = this.readQueue();
      if (!queue) return 0;
      const missing = records
        .filter(({ sale }) => !inFlight.has(String(sale.transaction_id)))
        .filter(({ sale }) => !queue.some((entry) => sameId(entry?.transaction_id, sale.transaction_id)))
        .map(({ sale, journaled_at }) => ({
          ...sale,
          // Whether the server got it is unknown.
          state: sale.state === 'fresh' ? 'unresolved' : sale.state,
          created_at: sale.created_at ?? journaled_at,
          attempts: sale.attempts ?? 0,
          last_attempt_at: sale.last_attempt_at ?? null,
        }));
      if (missing.length === 0) return 0;
      this.writeQueue(insertByAge(queue, missing));
      return missing.length;
    },

    // The journal's records, for the returns dialog.
    journalRecords() {
      return journal.records();
    },

    // Checkout: journals the sale before it is posted, numbered in this
    // terminal's series (sale-journal.js). Never rejects; a journal that
    // does not answer in time does not hold the sale.
    async journalSale(sale) {
      inFlight.add(String(sale.transaction_id));
      return journal.record(sale, this.authStore?.terminal_id ?? '');
    },

    // Checkout: the post is over. A delivered sale is marked so in the
    // journal; a queued one stays undelivered there.
    settleSale(transactionId, delivered) {
      const key = String(transactionId);
      if (!delivered) {
        inFlight.delete(key);
        return Promise.resolve();
      }
      this.noteSaleOutcome({ state: 'fresh', response: {} });
      return journal.markDelivered([key]).finally(() => inFlight.delete(key));
    },

    add_pending(record) {
      // Checkout queues a sale with the outcome of its post.
      if (record?.state === 'unresolved' || record?.state === 'pending' || record?.state === 'failed') {
        this.noteSaleOutcome(
          record.state === 'unresolved' ? { state: 'unresolved' } : { state: record.state, response: {} },
        );
      }
      app = this;
      retry.reset();
      this.enqueue(record);
    },

    enqueue(record) {
      const id = String(record.transaction_id);
      if (known && unstored.length === 0 && known.tail !== Infinity) {
        known.ids ??= new Set(known.list.map((entry) => String(entry?.transaction_id)));
        const key = queueRecordKey(known.tail + 1);
        if (!known.ids.has(id) && readText(storage, key) === null) {
          // A new sale: its own record after the others, nothing else read
          // or written.
          // Refused: the whole queue is read and written the careful way.
          const entry = { ...record, created_at: now(), attempts: 0, last_attempt_at: null };
          if (storeText(storage, key, storableJson(entry))) {
            known.tail += 1;
            known.list = [...known.list, entry];
            known.ids.add(id);
            this.pending_sales = known.list;
            return;
          }
        }
      }
      const queue = this.readQueue();
      if (queue === null) {
        // The unreadable queue could not be set aside: leave it as it is.
        unstored = mergeIntoQueue(unstored, record, now());
        this.pending_sales = unstored;
        return;
      }
      this.writeQueue(mergeIntoQueue(queue, record, now()));
    },

    // One pass over the queue. Returns at once (resolving to nothing) while
    // another pass runs; otherwise resolves to the pass's summary.
    // `scheduled` marks a pass the retry timer started: only those passes
    // lengthen the wait when they deliver nothing, so a cashier pressing
    // Sync never pushes the next automatic pass further away.
    sync_pending_sales({ scheduled = false } = {}) {
      if (this.syncingpending_sales) return Promise.resolve(undefined);
      app = this;
      const pass = this.runPass(scheduled);
      running = pass;
      const clear = () => {
        if (running === pass) running = null;
      };
      pass.then(clear, clear);
      return pass;
    },

    async runPass(scheduled) {
      this.syncingpending_sales = true;
      let summary = queueSummary([]);
      try {
        summary = await this.resendQueue();
      } finally {
        this.syncingpending_sales = false;
        if (scheduled || summary.delivered > 0 || summary.waiting === 0) retry.afterPass(summary);
        else if (!retry.armed) retry.again();
      }
      return summary;
    },

    async resendQueue() {
      await this.recoverJournal();
      const queue = this.readQueue();
      if (!queue) return queueSummary(unstored);
      if (queue.length === 0) return queueSummary([]);
      const kept = [];
      const delivered = [];
      let unreachable = false;
      let next = 0;
      while (next < queue.length) {
        const entry = { ...queue[next] };
        next += 1;
        entry.attempts = (Number(entry.attempts) || 0) + 1;
        entry.last_attempt_at = now();
        const outcome = await postSale(platform, saleTarget(this.authStore), entry);
        this.noteSaleOutcome(outcome);
        unreachable = outcome?.state === 'unresolved';
        const flagged = outcome.response?.status === 409 && (await alreadyProcessed(outcome.response, platform));
        const decision = resendDecision(outcome, flagged);
        if (!decision.keep) {
          delivered.push(entry.transaction_id);
          continue;
        }
        if (decision.state !== undefined) entry.state = decision.state;
        if (decision.error_status !== undefined) entry.error_status = decision.error_status;
        kept.push(entry);
        if (decision.stop) break;
      }
      await journal.markDelivered(delivered);
      // Entries checkout queued while the pass waited on the server follow,
      // in their order.
      const taken = new Set(queue.map((entry) => String(entry?.transaction_id)));
      const current = this.readQueue();
      const remaining = [...kept, ...queue.slice(next)];
      if (current === null) {
        // A stored queue that cannot be read or set aside is not overwritten.
        unstored = remaining;
        this.pending_sales = remaining;
        return queueSummary(remaining, delivered.length, unreachable);
      }
      const written = [...remaining, ...current.filter((entry) => !taken.has(String(entry?.transaction_id)))];
      this.writeQueue(written);
      return queueSummary(written, delivered.length, unreachable);
    },

    // A pass the retry timer started: quiet unless it delivered something.
    // Offline, the pass waits for the next turn without counting a try.
    async runScheduledPass() {
      if (!this.isOnlineMode) {
        retry.again();
        return;
      }
      this.reportPass(await this.sync_pending_sales({ scheduled: true }), { manual: false });
    },

    reportPass(summary, { manual }) {
      if (!summary) return;
      const toast = passToast(summary, { manual });
      if (toast) this.showToast(toast.type, toast.title, toast.message);
    },

    manualSyncTrigger() {
      if (!this.isOnlineMode) {
        this.showToast('warning', 'Offline Mode', 'You must be connected to the internet to sync.');
        return;
      }
      if (this.pending_sales.length === 0) {
        this.showToast('info', 'Already Synced', 'No pending sales to sync.');
        return;
      }
      this.showSyncConfirmationModal = true;
    },

    // Waits for a pass already under way rather than starting a second one,
    // and reports the pass it waited for.
    async confirmAutoSync() {
      this.showSyncConfirmationModal = false;
      this.isSyncing = true;
      let summary;
      try {
        summary = running ? await running : await this.sync_pending_sales();
      } finally {
        this.isSyncing = false;
      }
      this.reportPass(summary ?? queueSummary(this.pending_sales), { manual: true });
    },

    handleConnectionRestored() {
      this.isOnlineMode = true;
      if (this.authStore) this.authStore.is_online = true;
      const count = this.pending_sales.length;
      if (count === 0) return;
      app = this;
      retry.reset();
      this.showToast('info', 'Connected!', `${count} sale(s) ready to sync...`);
      platform.setTimeout(() => {
        this.sync_pending_sales()
          .then((summary) => this.reportPass(summary, { manual: false }))
          .catch(() => {});
      }, RECONNECT_SYNC_DELAY_MS);
    },

    getAutoSyncStatus() {
      if (this.isSyncing) return 'Syncing...';
      if (!this.isOnlineMode) return 'Offline';
      const count = this.pending_sales.length;
      if (this.serverUnreachable) return count > 0 ? `Server unreachable · ${count} pending` : 'Server unreachable';
      if (count > 0) return `${count} pending`;
      return 'Synced';
    },

    openpending_salesModal() {
      this.pending_sales_modal = true;
    },

    // The pending-sales dialog's "Sync Now": the same confirmed sync as the
    // header's sync control.
    syncFromPendingDialog() {
      this.pending_sales_modal = false;
      this.manualSyncTrigger();
    },

    // Pending-sales dialog: an entry the server refused says so, with the
    // status, so a manager notices it; other entries show nothing here.
    pendingRefusalText(entry) {
      if (entry?.state !== 'failed' || !('error_status' in (entry ?? {}))) return '';
      return entry.error_status === null ? 'Refused by server' : `Refused by server (${entry.error_status})`;
    },

    saleItemsText(entry) {
      return `${Array.isArray(entry.products) ? entry.products.length : 0} item(s)`;
    },

    pendingTimeText(entry) {
      const at = Number(entry?.created_at);
      return Number.isFinite(at) ? new Date(at).toLocaleString() : '';
    },
  };
}
