import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildSalePayload,
  cashPreset,
  cashShort,
  changeDue,
  addSaleToShift,
  freshShiftStats,
} from '../../web/script/checkout.js';
import { classifyStatus, postSale } from '../../web/script/sale-post.js';
import { FakeTimers, fakeFetch, hangingFetch, response } from './fakes.js';
import {
  CASHIER,
  cachedCatalogue,
  fill,
  makeTill,
  queue,
  saleServer,
  sell,
  settle,
  toastTexts,
  tones,
} from './register-fixture.js';

const BASE = 'https://office.test/api/v1/';

function poster(fetch) {
  const timers = new FakeTimers();
  return { timers, post: (record, token = 'tok') => postSale({ fetch, ...timers }, { baseUrl: BASE, token }, record) };
}

describe('posting a sale', () => {
  const answers = [
    [200, 'fresh'],
    [201, 'fresh'],
    [299, 'fresh'],
    [419, 'pending'],
    [500, 'pending'],
    [503, 'pending'],
    [400, 'failed'],
    [401, 'failed'],
    [404, 'failed'],
    [409, 'failed'],
    [422, 'failed'],
  ];
  for (const [status, state] of answers) {
    it(`classifies an answer of ${status} as ${state}, with the response`, async () => {
      const fetch = fakeFetch(() => response(status, { message: 'x' }));
      const { post, timers } = poster(fetch);
      const outcome = await post({ transaction_id: 'cart-1', total: 5 });
      assert.equal(outcome.state, state);
      assert.equal(outcome.response.status, status);
      assert.equal(classifyStatus(status), state);
      assert.equal(timers.pending, 0, 'the time limit is cancelled');
    });
  }

  it('posts the record as JSON with the bearer token to <base>/new-sale', async () => {
    const fetch = fakeFetch(() => response(201, {}));
    await poster(fetch).post({ transaction_id: 'cart-1', attempts: 2 });
    const [call] = fetch.calls;
    assert.equal(call.url, 'https://office.test/api/v1/new-sale');
    assert.equal(call.init.method, 'POST');
    assert.deepEqual(call.init.headers, {
      Accept: 'application/json',
      'Content-Type': 'application/json',
      Authorization: 'Bearer tok',
    });
    assert.deepEqual(call.body, { transaction_id: 'cart-1', attempts: 2 });
    await poster(fetch).post({}, null);
    assert.equal(fetch.calls[1].init.headers.Authorization, undefined);
  });

  it('gives up at 5,000 ms as unresolved, and on a network failure', async () => {
    const { post, timers } = poster(hangingFetch());
    let outcome;
    post({}).then((value) => {
      outcome = value;
    });
    await settle();
    timers.advance(4999);
    await settle();
    assert.equal(outcome, undefined);
    timers.advance(1);
    await settle();
    assert.equal(outcome.state, 'unresolved');
    assert.equal(outcome.error.name, 'AbortError');

    const failed = await poster(
      fakeFetch(() => {
        throw new TypeError('Network request failed');
      }),
    ).post({});
    assert.equal(failed.state, 'unresolved');
    assert.match(failed.error.message, /Network/);
  });
});

describe('the sale record', () => {
  const basket = {
    id: 'cart-17-abcdef',
    customer_name: 'Bola',
    customer_phone: '',
    customer_email: null,
    discount: 10,
    items: [
      { id: '4', name: 'Rice', sale_price: 12.5, quantity: 2, discount: 3 },
      { id: 9, name: 'Free', quantity: 1, discount: '' },
    ],
    scannedLabels: [{ id: 1, uuid: 'u1', status: 'active', code: '#L1', product_id: 4, scanned_at: 5, extra: 'x' }],
  };

  it('carries the fields in order, with the basket figures and typed numbers', () => {
    const payload = buildSalePayload(basket, { staff: CASHIER, paymentMethod: 'card', taxRate: 0.1 });
    assert.deepEqual(Object.keys(payload), [
      'transaction_id',
      'user_id',
      'client_id',
      'payment_method',
      'is_refund',
      'products',
      'labels',
      'subtotal',
      'discount_total',
      'total',
      'customer_name',
      'customer_phone',
      'customer_email',
      'state',
    ]);
    // Lines 12.5 x 2 - 3 = 22 and 0; 10 % off is 2.20; 10 % tax on 19.80 is 1.98.
    assert.deepEqual(payload, {
      transaction_id: 'cart-17-abcdef',
      user_id: 7,
      client_id: 3,
      payment_method: 'card',
      is_refund: false,
      products: [
        { id: 4, quantity: 2, price: 12.5, discount: 3 },
        { id: 9, quantity: 1, price: 0, discount: 0 },
      ],
      labels: [{ id: 1, uuid: 'u1', status: 'active', code: '#L1', product_id: 4, scanned_at: 5 }],
      subtotal: 22,
      discount_total: 2.2,
      total: 21.78,
      customer_name: 'Bola',
      customer_phone: null,
      customer_email: null,
      state: 'fresh',
    });
  });

  it('has no user_id without a staff member, and a null client_id when it is missing, empty or 0', () => {
    const none = buildSalePayload(basket, { staff: null, paymentMethod: 'cash', taxRate: 0 });
    assert.equal('user_id' in none, false);
    assert.equal(none.client_id, null);
    for (const client_id of [undefined, '', 0]) {
      assert.equal(
        buildSalePayload(basket, { staff: { id: 1, client_id }, paymentMethod: 'cash', taxRate: 0 }).client_id,
        null,
      );
    }
  });

  it('carries the store chosen on the terminal, and none when no store was chosen', () => {
    assert.equal(buildSalePayload(basket, { paymentMethod: 'cash', storeId: 3 }).store_id, 3);
    assert.equal('store_id' in buildSalePayload(basket, { paymentMethod: 'cash', storeId: null }), false);
  });
});

describe('cash figures', () => {
  it('presets the cash to the total rounded up to a whole unit', () => {
    assert.deepEqual([12.3, 12, 0, 0.1 + 0.2].map(cashPreset), ['13', '12', '0', '1']);
  });

  it('takes cash equal to the total, refuses a hundredth less, and never shows negative change', () => {
    assert.equal(cashShort('12.30', 12.3), false);
    assert.equal(cashShort('0.30', 0.1 + 0.2), false);
    assert.equal(cashShort('12.29', 12.3), true);
    assert.equal(cashShort('', 0), false);
    assert.equal(changeDue('10', 12.3), 0);
    assert.equal(changeDue('abc', 12.3), 0);
    assert.equal(changeDue('20', 12.5), 7.5);
  });

  it('counts sales into the shift figures by method', () => {
    let stats = freshShiftStats(0);
    stats = addSaleToShift(stats, { total: 10, items: [{ quantity: 2 }], paymentMethod: 'cash' });
    stats = addSaleToShift(stats, { total: 20, items: [{ quantity: 1 }, { quantity: 3 }], paymentMethod: 'qr' });
    const { startTime, ...figures } = stats;
    assert.deepEqual(figures, {
      salesCount: 2,
      totalRevenue: 30,
      itemsSold: 6,
      avgSale: 15,
      cashTotal: 10,
      cardTotal: 0,
      digitalTotal: 20,
    });
  });
});

describe('checkout', () => {
  it('does not open for an empty basket, and presets the cash and opens on cash after a card sale', async () => {
    const till = await makeTill();
    till.app.openCheckout();
    assert.equal(till.app.showCheckoutModal, false);
    till.app.selectedPayment = 'card';
    fill(till.app, 1);
    till.app.openCheckout();
    assert.equal(till.app.showCheckoutModal, true);
    assert.equal(till.app.cashGiven, '13');
    assert.equal(till.app.selectedPayment, 'cash');
  });

  it('refuses too little cash with a toast and changes nothing', async () => {
    const till = await makeTill();
    fill(till.app, 1);
    till.app.openCheckout();
    till.app.cashGiven = '12.29';
    await till.app.processCheckout();
    assert.deepEqual(toastTexts(till.app), [['error', 'Insufficient Amount', 'Cash given is less than total price.']]);
    assert.equal(tones(till.platform).at(-1), 'error');
    assert.equal(till.app.showCheckoutModal, true);
    assert.equal(till.fetch.calls.length, 0);
    assert.equal(till.app.shiftStats.salesCount, 0);
  });

  it('delivers a cash sale: overlay, then receipt, an empty basket, stock and shift figures', async () => {
    const till = await makeTill();
    fill(till.app, 1, 1, 2);
    till.app.customer_phone = '0801';
    till.app.openCheckout();
    till.app.cashGiven = '200';
    await till.app.processCheckout();
    const [call] = till.fetch.calls;
    assert.equal(call.body.total, 174.6);
    assert.equal(call.body.customer_phone, '0801');
    assert.deepEqual(queue(till.storage), []);
    assert.deepEqual([till.app.showCheckoutModal, till.app.showSuccess, till.app.isProcessing], [false, true, false]);
    assert.equal(till.app.lastSaleTotal, 174.6);
    assert.equal(tones(till.platform).at(-1), 'success');
    const cached = await cachedCatalogue(till.app, till.platform);
    assert.equal(cached.products.find((p) => p.id === 1).available_stock, 8);
    assert.deepEqual(till.storage.json('pos_shift_stats').salesCount, 1);
    const receipt = till.app.lastReceipt;
    // Journal-numbered: the first sale of a terminal with no number from the back office.
    assert.equal(receipt.id, '000001');
    assert.equal(call.body.sequence, 1);
    assert.deepEqual(
      [
        receipt.cashier,
        receipt.customer,
        receipt.customer_phone,
        receipt.paymentMethod,
        receipt.cashGiven,
        receipt.items.length,
      ],
      ['Ann Cashier', 'Walk-in Customer', '0801', 'CASH', 200, 2],
    );
    assert.ok(Math.abs(receipt.change - 25.4) < 1e-9);

    till.platform.timers.advance(1199);
    assert.equal(till.app.showReceiptModal, false);
    till.platform.timers.advance(1);
    assert.deepEqual([till.app.showSuccess, till.app.showReceiptModal, till.app.cart.length], [false, true, 0]);
    assert.equal(receipt.items.length, 2, 'emptying the basket leaves the receipt alone');
  });

  for (const [status, state] of [
    [503, 'pending'],
    [422, 'failed'],
  ]) {
    it(`queues a sale answered ${status} as ${state}, and completes it the same way`, async () => {
      const till = await makeTill({ fetch: saleServer(() => response(status, {})) });
      fill(till.app, 2);
      till.app.openCheckout();
      till.app.selectedPayment = 'card';
      till.app.cashGiven = '';
      await till.app.processCheckout();
      const [entry] = queue(till.storage);
      assert.equal(entry.state, state);
      assert.deepEqual([entry.attempts, entry.last_attempt_at, entry.created_at], [0, null, till.platform.now()]);
      assert.equal(till.app.pending_sales.length, 1);
      assert.equal(till.app.shiftStats.cardTotal, 150);
      assert.equal(till.app.showSuccess, true);
    });
  }

  it('gives every sale from one basket its own transaction id', async () => {
    const till = await makeTill({ fetch: saleServer(() => response(503, {})) });
    const first = till.app.carts[0].id;
    await sell(till, 1);
    assert.notEqual(till.app.carts[0].id, first);
    assert.match(till.app.carts[0].id, /^cart-\d+-[0-9a-z]{6}$/);
    await sell(till, 2);
    const ids = queue(till.storage).map((entry) => entry.transaction_id);
    assert.equal(ids.length, 2);
    assert.notEqual(ids[0], ids[1]);
  });

  it('shows this sale on the overlay and the receipt when recording it fails midway', async () => {
    const till = await makeTill();
    await sell(till, 2);
    assert.equal(till.app.lastSaleTotal, 150);
    fill(till.app, 1);
    till.app.openCheckout();
    till.app.update_product_stock = () => {
      throw new Error('stock could not be moved');
    };
    await till.app.processCheckout();
    assert.equal(till.app.lastSaleTotal, 12.3);
    assert.equal(till.app.lastReceipt.items[0].id, 1);
    assert.equal(till.app.isProcessing, false);
    assert.equal(till.app.showSuccess, true);
    const [entry] = queue(till.storage);
    assert.deepEqual([entry.state, entry.total], ['fresh', 12.3], 'queued as it stood');
    assert.equal(till.fetch.calls.length, 1, 'not posted');
  });

  it('cannot sell the basket a second time while its success overlay is up', async () => {
    const till = await makeTill();
    fill(till.app, 1);
    till.app.openCheckout();
    await till.app.processCheckout();
    till.app.openCheckout();
    await till.app.processCheckout();
    assert.equal(till.app.showCheckoutModal, false);
    assert.equal(till.fetch.calls.length, 1);
  });

  it('prints through the platform with a click', async () => {
    const till = await makeTill();
    till.app.print_receipt();
    assert.equal(till.platform.printed, 1);
    assert.equal(tones(till.platform).at(-1), 'click');
  });
});
