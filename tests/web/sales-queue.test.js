import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory, IDBObjectStore } from 'fake-indexeddb';
import { NOT_SAVED_TEXT, NOT_SAVED_TITLE } from '../../web/script/catalogue.js';
import { createCatalogueCache } from '../../web/script/catalogue-cache.js';
import { mergeIntoQueue, passToast, QUEUE_KEY, queueRecordKey, resendDecision } from '../../web/script/sales-queue.js';
import { nextRetryDelay, RETRY_FIRST_MS, RETRY_LONGEST_MS } from '../../web/script/retry-schedule.js';
import { createSaleJournal } from '../../web/script/sale-journal.js';
import { response } from './fakes.js';
import { fill, makeTill, queue, saleServer, sell, settle, toastTexts, withClock } from './register-fixture.js';

function entry(n, fields = {}) {
  return {
    transaction_id: `cart-${n}`,
    total: n,
    state: 'pending',
    created_at: n,
    attempts: 0,
    last_attempt_at: null,
    ...fields,
  };
}

// A server answering each transaction id from `script` (status, or
// [status, body]); unlisted ids are accepted.
function scripted(script) {
  return saleServer((body) => {
    const answer = script[body.transaction_id] ?? 201;
    if (answer === 'hang') return new Promise(() => {});
    if (answer === 'down') throw new TypeError('Network request failed');
    const [status, payload] = Array.isArray(answer) ? answer : [answer, {}];
    return response(status, payload);
  });
}

async function tillWithQueue(entries, script = {}, extra = {}) {
  return makeTill({ storage: { pending_sales: JSON.stringify(entries) }, fetch: scripted(script), ...extra });
}

describe('what a pass does with a re-sent entry', () => {
  const table = [
    ['accepted', { state: 'fresh', response: { status: 201 } }, false, { keep: false, stop: false }],
    ['409 already processed', { state: 'failed', response: { status: 409 } }, true, { keep: false, stop: false }],
    [
      '409 without the flag',
      { state: 'failed', response: { status: 409 } },
      false,
      { keep: true, stop: false, state: 'failed', error_status: 409 },
    ],
    ['419', { state: 'pending', response: { status: 419 } }, false, { keep: true, stop: true }],
    [
      'no answer',
      { state: 'unresolved', error: new Error('x') },
      false,
      { keep: true, stop: true, state: 'unresolved' },
    ],
    ['503', { state: 'pending', response: { status: 503 } }, false, { keep: true, stop: false, state: 'pending' }],
    [
      '422',
      { state: 'failed', response: { status: 422 } },
      false,
      { keep: true, stop: false, state: 'failed', error_status: 422 },
    ],
  ];
  for (const [what, outcome, flagged, decision] of table) {
    it(`${what}`, () => assert.deepEqual(resendDecision(outcome, flagged), decision));
  }
});

describe('a sync pass', () => {
  it('drops the accepted entry and stops at a 419, leaving the rest as they were', async () => {
    const till = await tillWithQueue([entry(1), entry(2), entry(3)], { 'cart-2': 419 });
    await till.app.sync_pending_sales();
    const left = queue(till.storage);
    assert.deepEqual(
      left.map((e) => [e.transaction_id, e.attempts, e.state]),
      [
        ['cart-2', 1, 'pending'],
        ['cart-3', 0, 'pending'],
      ],
    );
    assert.equal(left[0].last_attempt_at, till.platform.now());
    assert.deepEqual(till.app.pending_sales, left);
    assert.equal(till.app.syncingpending_sales, false);
  });

  it('stops at the first entry with no answer within 5,000 ms', async () => {
    const till = await tillWithQueue([entry(1), entry(2), entry(3)], { 'cart-1': 'hang' });
    await withClock(till.platform, till.app.sync_pending_sales());
    assert.deepEqual(
      queue(till.storage).map((e) => [e.attempts, e.state]),
      [
        [1, 'unresolved'],
        [0, 'pending'],
        [0, 'pending'],
      ],
    );
    assert.equal(till.fetch.calls.length, 1);
  });

  it('goes on past server errors and refusals, and drops a sale the server already holds', async () => {
    const till = await tillWithQueue([entry(1), entry(2), entry(3), entry(4)], {
      'cart-1': 503,
      'cart-2': [409, { already_processed: true }],
      'cart-3': [409, { message: 'conflict' }],
      'cart-4': 'down',
    });
    await till.app.sync_pending_sales();
    assert.deepEqual(
      queue(till.storage).map((e) => [e.transaction_id, e.state, e.attempts, e.error_status]),
      [
        ['cart-1', 'pending', 1, undefined],
        ['cart-3', 'failed', 1, 409],
        ['cart-4', 'unresolved', 1, undefined],
      ],
    );
    assert.equal(till.fetch.calls[0].body.attempts, 1, 'the whole entry, bookkeeping included, is the body');
  });

  it('keeps a 409 whose body never arrives as failed, and the pass ends', async () => {
    const fetch = saleServer(() => response(409, new Promise(() => {})));
    const till = await makeTill({ storage: { pending_sales: JSON.stringify([entry(1)]) }, fetch });
    await withClock(till.platform, till.app.sync_pending_sales());
    assert.deepEqual(
      queue(till.storage).map((e) => [e.state, e.error_status]),
      [['failed', 409]],
    );
    assert.equal(till.app.syncingpending_sales, false);
  });

  it('keeps the sales checkout queued while it waited on the server, oldest first', async () => {
    let release;
    const fetch = saleServer((body) =>
      body.transaction_id === 'cart-1'
        ? new Promise((resolve) => {
            release = () => resolve(response(201, {}));
          })
        : response(503, {}),
    );
    const till = await makeTill({ storage: { pending_sales: JSON.stringify([entry(1), entry(2)]) }, fetch });
    const pass = till.app.sync_pending_sales();
    await settle();
    till.app.add_pending(entry(10, { created_at: undefined, attempts: undefined, last_attempt_at: undefined }));
    till.app.add_pending(entry(11, { created_at: undefined, attempts: undefined, last_attempt_at: undefined }));
    release();
    await pass;
    assert.deepEqual(
      queue(till.storage).map((e) => e.transaction_id),
      ['cart-2', 'cart-10', 'cart-11'],
    );
  });

  it('returns at once while another pass runs, and an empty queue leaves the page list alone', async () => {
    const till = await tillWithQueue([entry(1)], { 'cart-1': 'hang' });
    const first = till.app.sync_pending_sales();
    for (let i = 0; i < 20 && till.fetch.calls.length === 0; i += 1) await settle();
    await till.app.sync_pending_sales();
    assert.equal(till.fetch.calls.length, 1);
    await withClock(till.platform, first);

    const empty = await tillWithQueue([]);
    empty.app.pending_sales = ['shown'];
    await empty.app.sync_pending_sales();
    assert.deepEqual(empty.app.pending_sales, ['shown']);
  });
});

describe('adding to the queue', () => {
  it('merges a record of the same transaction id in its place, number and text alike', () => {
    const list = [entry(1, { transaction_id: 12, attempts: 3, created_at: 5 }), entry(2)];
    const merged = mergeIntoQueue(list, { transaction_id: '12', state: 'failed', total: 9 }, 100);
    assert.deepEqual(merged[0], { ...list[0], transaction_id: '12', state: 'failed', total: 9 });
    assert.equal(merged.length, 2);
    assert.deepEqual(mergeIntoQueue([], { transaction_id: 'x' }, 100), [
      { transaction_id: 'x', created_at: 100, attempts: 0, last_attempt_at: null },
    ]);
  });

  it('stores exactly the serialised queue when it appends, whatever shape the stored text had', async () => {
    for (const stored of ['[]', JSON.stringify([entry(1)]), `${JSON.stringify([entry(1)], null, 2)}\n`]) {
      const till = await tillWithQueue([]);
      till.storage.setItem('pending_sales', stored);
      till.app.add_pending(entry(2, { created_at: undefined }));
      till.app.add_pending(entry(3, { created_at: undefined }));
      till.app.add_pending({ transaction_id: 'cart-2', state: 'failed' });
      const expected = [
        ...JSON.parse(stored),
        { ...entry(2), created_at: till.platform.now(), state: 'failed' },
        { ...entry(3), created_at: till.platform.now() },
      ];
      assert.equal(till.storage.getItem('pending_sales'), JSON.stringify(expected), stored);
      assert.deepEqual(till.app.pending_sales, expected);
    }
  });

  it("stores names outside Latin-1 as ASCII escapes, so they do not double the queue's cost in storage", async () => {
    const till = await tillWithQueue([]);
    till.app.add_pending(entry(1, { customer_name: 'Зарина 😀', created_at: undefined }));
    till.app.add_pending(entry(2, { customer_name: 'Ngozi Eze', created_at: undefined }));
    till.app.add_pending(entry(1, { customer_name: 'Zaina ñ' }));
    const stored = till.storage.getItem('pending_sales');
    assert.match(stored, /^[\x20-\x7e]*$/);
    assert.deepEqual(JSON.parse(stored), till.app.pending_sales);
    assert.deepEqual(
      till.app.pending_sales.map((sale) => sale.customer_name),
      ['Zaina ñ', 'Ngozi Eze'],
    );
  });

  it('sets an unreadable stored queue aside under a key of its own, tells the cashier once, and goes on', async () => {
    const till = await makeTill({ storage: { pending_sales: '[{"transaction_id":' } });
    const asideKey = [...till.storage.map.keys()].find((key) => key.startsWith('pending_sales_unreadable_'));
    assert.equal(till.storage.getItem(asideKey), '[{"transaction_id":');
    assert.deepEqual(
      toastTexts(till.app).map(([type, title]) => [type, title]),
      [['warning', 'Pending Sales Unreadable']],
    );
    till.app.add_pending(entry(1));
    till.app.add_pending(entry(2));
    assert.equal(queue(till.storage).length, 2);
    assert.equal(till.storage.getItem(asideKey), '[{"transaction_id":', 'the next writes leave it alone');
    assert.equal(till.app.toasts.length, 1);

    till.storage.setItem('pending_sales', 'garbage');
    till.app.isOnlineMode = true;
    await till.app.confirmAutoSync();
    assert.deepEqual([till.app.syncingpending_sales, till.app.isSyncing], [false, false]);
  });

  it('leaves an unreadable queue in place when storage cannot set it aside, says so once, and keeps new sales in memory', async () => {
    const till = await makeTill({ waitForJournal: false });
    const setItem = till.storage.setItem.bind(till.storage);
    till.storage.setItem = (key, value) => {
      if (key.startsWith('pending_sales')) throw new DOMException('full', 'QuotaExceededError');
      setItem(key, value);
    };
    setItem('pending_sales', '{oops');
    till.app.toasts = [];
    till.app.add_pending(entry(1));
    till.app.add_pending(entry(2));
    assert.equal(till.storage.getItem('pending_sales'), '{oops');
    assert.deepEqual(
      till.app.pending_sales.map((e) => e.transaction_id),
      ['cart-1', 'cart-2'],
    );
    assert.deepEqual(
      toastTexts(till.app).map(([type, title]) => [type, title]),
      [['error', 'Pending Sales Unreadable']],
    );
  });

  it('frees the catalogue cache when storage refuses the queue, and keeps the catalogue in memory', async () => {
    const till = await makeTill({ fetch: saleServer(() => response(503, {})) });
    const setItem = till.storage.setItem.bind(till.storage);
    till.storage.setItem = (key, value) => {
      if (till.storage.has('products') && key !== 'products') throw new DOMException('full', 'QuotaExceededError');
      setItem(key, value);
    };
    await sell(till, 1);
    assert.equal(queue(till.storage).length, 1);
    assert.equal(till.storage.has('products'), false);
    assert.equal(till.app.products.length, 3);
  });

  it('keeps a sale that storage refuses outright in the journal, warns, and delivers it in the next pass', async () => {
    let down = true;
    const till = await makeTill({ fetch: saleServer(() => response(down ? 503 : 201, {})) });
    const setItem = till.storage.setItem.bind(till.storage);
    till.storage.setItem = (key, value) => {
      if (key.startsWith('pending_sales')) throw new DOMException('full', 'QuotaExceededError');
      setItem(key, value);
    };
    await sell(till, 2);
    // The first sale of the day opens a shift and says so.
    assert.deepEqual(
      toastTexts(till.app)
        .map(([type, title]) => [type, title])
        .filter(([, title]) => title !== 'Shift Opened'),
      [['warning', 'Storage Full']],
    );
    assert.equal(till.app.pending_sales.length, 1, 'the page still shows it');
    assert.equal(till.storage.has('pending_sales'), false);
    await settle();

    down = false;
    till.storage.setItem = setItem;
    await till.app.sync_pending_sales();
    assert.deepEqual(queue(till.storage), []);
    assert.equal(till.fetch.calls.length, 2);
    const journal = createSaleJournal({ indexedDB: till.indexedDB });
    assert.deepEqual(
      (await journal.all()).map((r) => r.delivered),
      [1],
    );
  });
});

describe('the stored queue, one record per added sale', () => {
  it('adds each sale as its own record after a list stored the old way, and a restart finds each sale once', async () => {
    const old = [entry(1), entry(2), entry(3)];
    const till = await tillWithQueue(old, { 'cart-5': 503 });
    const listText = till.storage.getItem(QUEUE_KEY);
    till.app.add_pending(entry(4, { created_at: undefined }));
    till.app.add_pending(entry(5, { created_at: undefined }));
    assert.equal(till.storage.getItem(QUEUE_KEY), listText, 'the list is not written again');
    assert.deepEqual(JSON.parse(till.storage.getItem(queueRecordKey(2))).transaction_id, 'cart-5');
    assert.equal(till.storage.getItem(queueRecordKey(3)), null);
    const ids = ['cart-1', 'cart-2', 'cart-3', 'cart-4', 'cart-5'];
    assert.deepEqual(
      queue(till.storage).map((e) => e.transaction_id),
      ids,
    );

    const again = await makeTill({
      storage: Object.fromEntries(till.storage.map),
      indexedDB: till.indexedDB,
      fetch: till.fetch,
    });
    assert.deepEqual(
      again.app.pending_sales.map((e) => e.transaction_id),
      ids,
    );
    again.app.add_pending(entry(6, { created_at: undefined }));
    await again.app.sync_pending_sales();
    // One post per sale; what is left is one list again, with no records.
    assert.deepEqual(
      again.fetch.calls.map((call) => call.body.transaction_id),
      [...ids, 'cart-6'],
    );
    assert.deepEqual(
      queue(again.storage).map((e) => e.transaction_id),
      ['cart-5'],
    );
    assert.equal(again.storage.getItem(queueRecordKey(1)), null);
  });

  it('reads a sale once when a write stopped before it removed the records its list took in', async () => {
    // The list holds cart-1 after a pass tried it; the record is its older copy.
    const till = await makeTill({
      storage: {
        [QUEUE_KEY]: JSON.stringify([entry(1, { attempts: 2 }), entry(2)]),
        [queueRecordKey(1)]: JSON.stringify(entry(1)),
        [queueRecordKey(2)]: JSON.stringify(entry(3)),
      },
      fetch: scripted({}),
    });
    assert.deepEqual(
      till.app.pending_sales.map((e) => [e.transaction_id, e.attempts]),
      [
        ['cart-1', 2],
        ['cart-2', 0],
        ['cart-3', 0],
      ],
    );
    till.app.add_pending(entry(4, { created_at: undefined }));
    assert.equal(JSON.parse(till.storage.getItem(queueRecordKey(3))).transaction_id, 'cart-4');
    await till.app.sync_pending_sales();
    assert.equal(till.fetch.calls.length, 4, 'each sale sent once');
    assert.deepEqual(queue(till.storage), []);
  });

  it('sets an unreadable record aside and keeps the sales after it', async () => {
    const till = await makeTill({
      storage: {
        [QUEUE_KEY]: JSON.stringify([entry(1)]),
        [queueRecordKey(1)]: '{"transaction_id":',
        [queueRecordKey(2)]: JSON.stringify(entry(2)),
      },
    });
    const aside = [...till.storage.map.keys()].filter((key) => key.startsWith('pending_sales_unreadable_'));
    assert.equal(aside.length, 1);
    assert.equal(till.storage.getItem(aside[0]), '{"transaction_id":');
    assert.deepEqual(
      queue(till.storage).map((e) => e.transaction_id),
      ['cart-1', 'cart-2'],
    );
    assert.equal(till.storage.getItem(queueRecordKey(1)), null, 'the queue is one list again');
    assert.deepEqual(
      toastTexts(till.app).map(([type, title]) => [type, title]),
      [['warning', 'Pending Sales Unreadable']],
    );
  });
});

describe('syncing from the screen', () => {
  it('asks for confirmation only online and with sales queued', async () => {
    const till = await tillWithQueue([]);
    till.app.isOnlineMode = false;
    till.app.manualSyncTrigger();
    till.app.isOnlineMode = true;
    till.app.manualSyncTrigger();
    assert.deepEqual(toastTexts(till.app), [
      ['warning', 'Offline Mode', 'You must be connected to the internet to sync.'],
      ['info', 'Already Synced', 'No pending sales to sync.'],
    ]);
    assert.equal(till.app.showSyncConfirmationModal, false);
    till.app.add_pending(entry(1));
    till.app.manualSyncTrigger();
    assert.equal(till.app.showSyncConfirmationModal, true);
  });

  it('runs the confirmed pass with the syncing status, then says so', async () => {
    const till = await tillWithQueue([entry(1)]);
    const done = till.app.confirmAutoSync();
    assert.deepEqual(
      [till.app.showSyncConfirmationModal, till.app.isSyncing, till.app.getAutoSyncStatus()],
      [false, true, 'Syncing...'],
    );
    await done;
    assert.equal(till.app.isSyncing, false);
    assert.deepEqual(toastTexts(till.app).at(-1), [
      'success',
      'Sync Complete',
      'Pending sales successfully synced to backend.',
    ]);
    assert.equal(till.app.getAutoSyncStatus(), 'Synced');
  });

  it('reads the status as offline, then the pending count', async () => {
    const till = await tillWithQueue([entry(1), entry(2)]);
    assert.equal(till.app.getAutoSyncStatus(), '2 pending');
    till.app.isOnlineMode = false;
    assert.equal(till.app.getAutoSyncStatus(), 'Offline');
  });

  it('sends the queue 2,000 ms after the network returns, and does nothing with an empty queue', async () => {
    const till = await tillWithQueue([entry(1)]);
    await till.platform.events.dispatch('offline');
    till.app.toasts = [];
    await till.platform.events.dispatch('online');
    assert.equal(till.app.isOnlineMode, true);
    assert.deepEqual(toastTexts(till.app).at(-1), ['info', 'Connected!', '1 sale(s) ready to sync...']);
    till.platform.timers.advance(1999);
    assert.equal(till.fetch.calls.filter((c) => c.url.endsWith('/new-sale')).length, 0);
    till.platform.timers.advance(1);
    await settle();
    await settle();
    assert.deepEqual(queue(till.storage), []);
    assert.equal(till.app.isSyncing, false);

    const quiet = await tillWithQueue([]);
    const before = quiet.platform.timers.pending;
    quiet.app.handleConnectionRestored();
    assert.equal(quiet.platform.timers.pending, before);
    assert.deepEqual(quiet.app.toasts, []);
  });

  it('starts the confirmed sync from the pending-sales dialog', async () => {
    const till = await tillWithQueue([entry(1)]);
    till.app.openpending_salesModal();
    assert.equal(till.app.pending_sales_modal, true);
    till.app.syncFromPendingDialog();
    assert.deepEqual([till.app.pending_sales_modal, till.app.showSyncConfirmationModal], [false, true]);
  });

  it('shows a refused entry as refused with its status in the pending-sales dialog', async () => {
    const till = await tillWithQueue([]);
    assert.equal(
      till.app.pendingRefusalText(entry(1, { state: 'failed', error_status: 422 })),
      'Refused by server (422)',
    );
    assert.equal(till.app.pendingRefusalText(entry(1, { state: 'failed', error_status: null })), 'Refused by server');
    assert.equal(
      till.app.pendingRefusalText(entry(1, { state: 'failed' })),
      '',
      'refused at checkout, not yet re-sent',
    );
    assert.equal(till.app.pendingRefusalText(entry(1, { state: 'pending', error_status: 422 })), '');
  });
});

describe('the sale journal', () => {
  it('puts back at start-up every journaled sale that is neither delivered nor queued, in age order', async () => {
    const indexedDB = new IDBFactory();
    let now = 1000;
    const journal = createSaleJournal({ indexedDB, now: () => now });
    for (const n of [1, 2, 3, 4]) {
      now = n * 1000;
      await journal.record({ transaction_id: `cart-${n}`, total: n, state: 'fresh' });
    }
    await journal.markDelivered(['cart-3']);
    const stored = [entry(2, { created_at: 2000, state: 'failed' })];
    const till = await makeTill({ indexedDB, storage: { pending_sales: JSON.stringify(stored) } });
    assert.deepEqual(
      queue(till.storage).map((e) => [e.transaction_id, e.state, e.created_at, e.attempts]),
      [
        ['cart-1', 'unresolved', 1000, 0],
        ['cart-2', 'failed', 2000, 0],
        ['cart-4', 'unresolved', 4000, 0],
      ],
    );
    assert.equal(till.app.pending_sales.length, 3);
  });

  it('journals a sale before its post and marks it delivered when the server has it', async () => {
    let journaledBeforePost;
    const indexedDB = new IDBFactory();
    const journal = createSaleJournal({ indexedDB });
    const fetch = saleServer(async (body) => {
      journaledBeforePost = (await journal.all()).map((r) => [r.transaction_id, r.delivered]);
      return response(201, {});
    });
    const till = await makeTill({ indexedDB, fetch });
    const id = till.app.carts[0].id;
    await sell(till, 1);
    await settle();
    assert.deepEqual(journaledBeforePost, [[id, 0]]);
    assert.deepEqual(
      (await journal.all()).map((r) => [r.transaction_id, r.delivered]),
      [[id, 1]],
    );
  });

  it('prunes delivered records past the retention period and keeps undelivered ones', async () => {
    let now = 0;
    const journal = createSaleJournal({ indexedDB: new IDBFactory(), now: () => now });
    await journal.record({ transaction_id: 'old' });
    await journal.record({ transaction_id: 'open' });
    await journal.markDelivered(['old']);
    now = 10;
    await journal.record({ transaction_id: 'recent' });
    await journal.markDelivered(['recent']);
    now = 40;
    assert.equal(await journal.prune(35), 1);
    assert.deepEqual((await journal.all()).map((r) => r.transaction_id).sort(), ['open', 'recent']);
  });

  it('leaves the queue working where there is no IndexedDB', async () => {
    const till = await makeTill({ indexedDB: null, fetch: saleServer(() => response(503, {})) });
    await sell(till, 1);
    assert.equal(queue(till.storage).length, 1);
  });
});

describe('a full storage', () => {
  it('takes the catalogue cache, not the sale: the sale is journaled and the cashier told once', async () => {
    const indexedDB = new IDBFactory();
    let catalogueGone = false;
    const deleteDatabase = indexedDB.deleteDatabase.bind(indexedDB);
    indexedDB.deleteDatabase = (name) => {
      const req = deleteDatabase(name);
      req.addEventListener('success', () => (catalogueGone ||= name === 'tarvik-catalogue'));
      return req;
    };
    const put = IDBObjectStore.prototype.put;
    // Storage with no room for a sale while the catalogue takes it.
    IDBObjectStore.prototype.put = function (...args) {
      if (this.name === 'sales' && !catalogueGone) throw new DOMException('full', 'QuotaExceededError');
      return put.apply(this, args);
    };
    try {
      const till = await makeTill({ indexedDB });
      await till.app.whenCatalogueSaved();
      assert.ok(await createCatalogueCache({ indexedDB }).read(), 'the catalogue is cached');
      const catalogue = till.app.products.length;
      await sell(till, 1);
      await sell(till, 2);
      const journal = createSaleJournal({ indexedDB });
      assert.equal((await journal.all()).length, 2, 'both sales are journaled');
      assert.equal(catalogueGone, true);
      assert.equal(await createCatalogueCache({ indexedDB }).read(), null);
      assert.equal(till.app.products.length, catalogue, 'the register keeps selling from memory');
      const told = toastTexts(till.app).filter(([, title]) => title === NOT_SAVED_TITLE);
      assert.deepEqual(told, [['warning', NOT_SAVED_TITLE, NOT_SAVED_TEXT]]);
    } finally {
      IDBObjectStore.prototype.put = put;
    }
  });
});

describe('a journal that does not answer', () => {
  it('holds start-up, a checkout and a pass for at most 2,000 ms each; the register goes on without it', async () => {
    const stuck = { open: () => ({}) }; // an open request whose callbacks never fire
    const till = await makeTill({
      indexedDB: stuck,
      waitForJournal: false,
      fetch: saleServer(() => response(503, {})),
    });
    // Runs a step; it must be over once the clock has moved `limit` ms.
    const bounded = async (step, limit) => {
      let finished = false;
      const running = step().then(() => {
        finished = true;
      });
      await settle();
      assert.equal(finished, false, 'waits on the journal');
      for (let waited = 0; waited < limit && !finished; waited += 2000) {
        till.platform.timers.advance(2000);
        await settle();
      }
      assert.equal(finished, true, `over within ${limit} ms`);
      await running;
    };
    // Start-up reads the journal, then prunes it: two waits.
    await bounded(() => till.app.whenRestored(), 4000);

    fill(till.app, 1);
    till.app.openCheckout();
    await bounded(() => till.app.processCheckout(), 2000);
    assert.equal(till.fetch.calls.length, 1);
    assert.deepEqual([till.app.isProcessing, till.app.showSuccess, queue(till.storage).length], [false, true, 1]);

    await bounded(() => till.app.sync_pending_sales(), 2000);
    assert.equal(till.fetch.calls.length, 2);
    assert.equal(till.app.syncingpending_sales, false);
  });
});

describe('the toast after a pass', () => {
  const summary = (delivered, waiting, refused, unreachable = false) => ({ delivered, waiting, refused, unreachable });
  const table = [
    [
      'manual, queue emptied',
      summary(2, 0, 0),
      true,
      ['success', 'Sync Complete', 'Pending sales successfully synced to backend.'],
    ],
    [
      'manual, server unreachable',
      summary(0, 1, 0, true),
      true,
      ['warning', 'Sync Incomplete', '0 sale(s) delivered, 1 still waiting. The server could not be reached.'],
    ],
    [
      'manual, some delivered, one refused',
      summary(1, 1, 1),
      true,
      ['warning', 'Sync Incomplete', '1 sale(s) delivered, 2 still waiting (1 refused by the server).'],
    ],
    ['automatic, nothing delivered', summary(0, 3, 0, true), false, null],
    [
      'automatic, all delivered',
      summary(2, 0, 0),
      false,
      ['success', 'Sales Delivered', '2 queued sale(s) delivered to the server.'],
    ],
    [
      'automatic, some left',
      summary(1, 0, 1),
      false,
      ['success', 'Sales Delivered', '1 queued sale(s) delivered to the server. 1 still waiting.'],
    ],
  ];
  for (const [what, result, manual, expected] of table) {
    it(what, () => {
      const toast = passToast(result, { manual });
      assert.deepEqual(toast && [toast.type, toast.title, toast.message], expected);
    });
  }
});

describe('the wait before the next automatic pass', () => {
  const table = [
    ['nothing left', 60_000, { delivered: 1, waiting: 0, refused: 0 }, null],
    ['a delivery', 240_000, { delivered: 1, waiting: 2, refused: 0 }, RETRY_FIRST_MS],
    ['nothing delivered doubles', 30_000, { delivered: 0, waiting: 1, refused: 0 }, 60_000],
    ['doubling stops at five minutes', 240_000, { delivered: 0, waiting: 1, refused: 0 }, RETRY_LONGEST_MS],
    ['refused sales alone wait longest', 30_000, { delivered: 3, waiting: 0, refused: 2 }, RETRY_LONGEST_MS],
  ];
  for (const [what, previous, result, expected] of table) {
    it(what, () => assert.equal(nextRetryDelay(previous, result), expected));
  }
});

describe('delivering by itself', () => {
  const salePosts = (till) => till.fetch.calls.filter((c) => c.url.endsWith('/new-sale')).length;
  // Moves the fake clock to just before and then onto the next pass.
  async function passAfter(till, ms) {
    till.platform.timers.advance(ms - 1);
    await settle();
    const before = salePosts(till);
    till.platform.timers.advance(1);
    for (let i = 0; i < 5; i += 1) await settle();
    return { before, after: salePosts(till) };
  }

  it('retries every 30 s, doubling up to 5 minutes while the server stays away, and reports the delivery once', async () => {
    let up = false;
    const fetch = saleServer(() => {
      if (!up) throw new TypeError('Failed to fetch');
      return response(201, {});
    });
    const till = await makeTill({ storage: { pending_sales: JSON.stringify([entry(1)]) }, fetch });
    for (const wait of [30_000, 60_000, 120_000, 240_000, 300_000, 300_000]) {
      const { before, after } = await passAfter(till, wait);
      assert.equal(after, before + 1, `a pass after ${wait} ms`);
    }
    assert.equal(till.app.serverUnreachable, true);
    assert.equal(till.app.sync_statusText, 'Server Unreachable');
    assert.equal(till.app.getAutoSyncStatus(), 'Server unreachable · 1 pending');
    assert.deepEqual(toastTexts(till.app), [], 'failed automatic passes are quiet');

    up = true;
    await passAfter(till, 300_000);
    assert.deepEqual(queue(till.storage), []);
    assert.equal(till.app.serverUnreachable, false);
    assert.equal(till.app.sync_statusText, 'Online');
    assert.deepEqual(toastTexts(till.app), [
      ['success', 'Sales Delivered', '1 queued sale(s) delivered to the server.'],
    ]);
    const idle = await passAfter(till, 2 * RETRY_LONGEST_MS);
    assert.equal(idle.after, idle.before, 'an empty queue stops the timer');
  });

  it('goes back to 30 s after a new sale, and passes offline wait without trying', async () => {
    const till = await tillWithQueue([entry(1)], { 'cart-1': 'down', 'cart-2': 'down' });
    await passAfter(till, 30_000);
    await passAfter(till, 60_000);
    till.app.add_pending(entry(2));
    const { before, after } = await passAfter(till, 30_000);
    assert.equal(after, before + 1, 'a new sale brings the next pass back to 30 s');

    till.app.isOnlineMode = false;
    const offline = await passAfter(till, 60_000);
    assert.equal(offline.after, offline.before, 'no pass while offline');
    assert.equal(queue(till.storage)[0].attempts, 3);
  });

  it('keeps the automatic pass where it was when a confirmed sync delivers nothing', async () => {
    const till = await tillWithQueue([entry(1)], { 'cart-1': 'down' });
    till.platform.timers.advance(20_000);
    await till.app.confirmAutoSync();
    const { before, after } = await passAfter(till, 10_000);
    assert.equal(after, before + 1, 'the automatic pass still runs 30 s after start-up');
  });

  it('tries refused sales alone only every 5 minutes', async () => {
    const till = await tillWithQueue([entry(1, { state: 'failed' })], { 'cart-1': 422 });
    const first = await passAfter(till, 30_000);
    assert.equal(first.after, first.before + 1);
    const early = await passAfter(till, 60_000);
    assert.equal(early.after, early.before, 'not after 60 s');
    const late = await passAfter(till, RETRY_LONGEST_MS - 60_000);
    assert.equal(late.after, late.before + 1);
  });

  it('lets a confirmed sync wait for the pass under way and report what it left', async () => {
    let release;
    const fetch = saleServer(
      () =>
        new Promise((resolve) => {
          release = () => resolve(response(503, {}));
        }),
    );
    const till = await makeTill({ storage: { pending_sales: JSON.stringify([entry(1)]) }, fetch });
    const automatic = till.app.sync_pending_sales();
    for (let i = 0; i < 20 && !release; i += 1) await settle();
    const confirmed = till.app.confirmAutoSync();
    await settle();
    assert.equal(till.app.isSyncing, true);
    release();
    await Promise.all([automatic, confirmed]);
    assert.equal(salePosts(till), 1, 'one pass, not two');
    assert.deepEqual(toastTexts(till.app).at(-1), [
      'warning',
      'Sync Incomplete',
      '0 sale(s) delivered, 1 still waiting.',
    ]);
  });
});
