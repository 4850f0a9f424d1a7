// The chosen store's settings in totals and receipts, and the time of sale
// carried by the sale record through the queue.
process.env.TZ = 'Europe/Paris';

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { CONFIG } from '../../web/script/register-state.js';
import { currentStore, storeSettings } from '../../web/script/store-settings.js';
import { buildSalePayload, localIsoTime } from '../../web/script/checkout.js';
import { response } from './fakes.js';
import { CASHIER, makeTill, queue, saleServer, sell, settle } from './register-fixture.js';

const SHOP = {
  id: 2,
  branch_id: 1,
  name: 'Harbour Road',
  address: '4 Harbour Road',
  phone: '+33 1 23 45 67 89',
  currency: '€',
  tax_rate: 0.1,
};

describe('store settings', () => {
  it("take the store's name, currency, tax rate, address and phone where it sets them", () => {
    assert.deepEqual(storeSettings(SHOP, CONFIG), {
      store_name: 'Harbour Road',
      currency: '€',
      tax_rate: 0.1,
      address: '4 Harbour Road',
      phone: '+33 1 23 45 67 89',
    });
  });

  it('keep the defaults for what a store leaves out, and invent no address or phone', () => {
    const cases = [
      [null, {}],
      [{ id: 3, name: 'Bare' }, { store_name: 'Bare' }],
      [{ id: 3, name: ' ', address: '', phone: '  ', currency: '' }, {}],
      [{ id: 3, tax_rate: -0.1 }, {}],
      [{ id: 3, tax_rate: 1.5 }, {}],
      [{ id: 3, tax_rate: 'abc' }, {}],
      [{ id: 3, tax_rate: '0.075' }, { tax_rate: 0.075 }],
      [{ id: 3, tax_rate: 0 }, { tax_rate: 0 }],
    ];
    for (const [store, changed] of cases) {
      assert.deepEqual(storeSettings(store, CONFIG), { ...CONFIG, ...changed }, JSON.stringify(store));
    }
  });

  it("prefer the latest activation's record of the chosen store", () => {
    const newer = { ...SHOP, currency: '£' };
    assert.equal(currentStore(SHOP, [{ id: 1 }, newer]), newer);
    assert.equal(currentStore(SHOP, []), SHOP);
    assert.equal(currentStore(null, [newer]), null);
  });
});

describe('a till at a chosen store', () => {
  it('totals, posts and prints with its currency and tax rate, and its header details', async () => {
    const till = await makeTill({ storage: { store: JSON.stringify(SHOP) } });
    assert.equal(till.app.config.currency, '€');
    await sell(till, 2);
    const [call] = till.fetch.calls;
    assert.equal(call.body.subtotal, 150);
    assert.equal(call.body.total, 165);
    assert.equal(till.app.lastReceipt.taxTotal, 15);
    assert.equal(till.app.money(165), '€165.00');
    assert.deepEqual(
      [till.app.config.store_name, till.app.config.address, till.app.config.phone],
      ['Harbour Road', '4 Harbour Road', '+33 1 23 45 67 89'],
    );
  });

  it('follows a store chosen after start-up, and keeps the defaults for a store without settings', async () => {
    const till = await makeTill();
    assert.deepEqual(till.app.config, CONFIG);
    till.app.set_device_store({ id: 3, name: 'Bare' });
    assert.deepEqual(till.app.config, { ...CONFIG, store_name: 'Bare' });
    till.app.set_device_store(SHOP);
    assert.equal(till.app.config.tax_rate, 0.1);
  });
});

describe('the time of sale', () => {
  it('is local ISO 8601 time with its offset, to the millisecond', () => {
    const winter = Date.UTC(2026, 11, 15, 17, 4, 5, 123);
    const summer = Date.UTC(2026, 6, 1, 22, 30, 0, 7);
    assert.equal(localIsoTime(winter), '2026-12-15T18:04:05.123+01:00');
    assert.equal(localIsoTime(summer), '2026-07-02T00:30:00.007+02:00');
    assert.equal(new Date(localIsoTime(summer)).getTime(), summer);
  });

  it('comes last in the sale record, after the fields every server reads', () => {
    const basket = { id: 'cart-1', items: [{ id: 1, sale_price: 2, quantity: 1 }] };
    const payload = buildSalePayload(basket, { staff: CASHIER, paymentMethod: 'cash', taxRate: 0, soldAt: 'T' });
    assert.deepEqual(Object.keys(payload).slice(-2), ['state', 'sold_at']);
  });

  it('is set at the payment and kept through the queue and every resend', async () => {
    const sent = [];
    let answer = 503;
    const till = await makeTill({
      fetch: saleServer((body) => {
        sent.push(body.sold_at);
        return response(answer, {});
      }),
    });
    const paidAt = till.platform.timers.now();
    await sell(till, 1);
    assert.equal(sent[0], localIsoTime(paidAt));
    assert.equal(queue(till.storage)[0].sold_at, sent[0]);

    till.platform.timers.advance(60 * 60 * 1000);
    await till.app.sync_pending_sales();
    answer = 201;
    // The register's own retry timer may be running a pass when ours starts
    // (ours then returns at once), so pass until the queue is empty.
    for (let pass = 0; pass < 3 && queue(till.storage).length > 0; pass += 1) {
      till.platform.timers.advance(60 * 60 * 1000);
      await till.app.sync_pending_sales();
      await settle();
    }
    // The first post and at least one resend (the register's own retry
    // timer may have made one of them), each with the time of payment.
    assert.ok(sent.length >= 2, `sent ${sent.length} times`);
    assert.deepEqual(new Set(sent), new Set([localIsoTime(paidAt)]));
    assert.deepEqual(queue(till.storage), []);
  });
});
