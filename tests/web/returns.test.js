import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { buildRefund, findSale, recentSales, refundReceipt, returnableLines } from '../../web/script/returns.js';
import { receiptBlocks } from '../../web/script/receipt-printer.js';

const DAY = 24 * 60 * 60 * 1000;
const NOW = Date.parse('2026-12-30T12:00:00Z');

// A sale of 3 juice at 100 with a line discount of 30, 1 bread at 50, an
// order discount of 10 % and tax of 7.5 % on what is left.
const SALE = {
  transaction_id: 'sale-1',
  payment_method: 'card',
  is_refund: false,
  sequence: 12,
  products: [
    { id: 1, quantity: 3, price: 100, discount: 30 },
    { id: 2, quantity: 1, price: 50, discount: 0 },
  ],
  subtotal: 320,
  discount_total: 32,
  total: 309.6,
  sold_at: new Date(NOW - DAY).toISOString(),
};

function refundOf(id, lines) {
  return { transaction_id: id, is_refund: true, refund_of: 'sale-1', products: lines };
}

describe('what a sale may still return', () => {
  it('counts every earlier refund of the sale, per product, across its lines', () => {
    const split = { ...SALE, products: [...SALE.products, { id: 1, quantity: 2, price: 100, discount: 0 }] };
    const records = [
      split,
      refundOf('r1', [{ id: 1, quantity: 2 }]),
      refundOf('r2', [{ id: 1, quantity: 2 }]),
      // Another sale's refund and a refund of another product do not count.
      { ...refundOf('r3', [{ id: 1, quantity: 5 }]), refund_of: 'sale-2' },
      refundOf('r4', [{ id: 2, quantity: 1 }]),
    ];
    const lines = returnableLines(split, records);
    assert.deepEqual(
      lines.map(({ sold, returned, left }) => [sold, returned, left]),
      [
        [3, 3, 0],
        [1, 1, 0],
        [2, 1, 1],
      ],
    );
  });

  it('refuses a quantity beyond what is left, a fraction, below 0, or nothing at all', () => {
    const lines = returnableLines(SALE, [SALE, refundOf('r1', [{ id: 1, quantity: 2 }])]);
    const build = (quantities) =>
      buildRefund(SALE, lines, quantities, { transactionId: 'r2', soldAt: '2026-12-30T13:00:00.000+01:00' });
    for (const quantities of [{ 0: 2 }, { 0: 1.5 }, { 1: -1 }, { 0: 'x' }, {}, { 0: 0, 1: 0 }]) {
      assert.throws(() => build(quantities), RangeError, JSON.stringify(quantities));
    }
    assert.equal(build({ 0: 1, 1: 1 }).products.length, 2);
  });
});

describe('the refund record', () => {
  it('follows the sale: discounts in proportion, its order discount and tax, the sale method by default', () => {
    const lines = returnableLines(SALE, [SALE]);
    const refund = buildRefund(
      SALE,
      lines,
      { 0: 2 },
      {
        transactionId: 'r1',
        staff: { id: 7, client_id: 3 },
        approvedBy: 4,
        soldAt: '2026-12-30T13:00:00.000+01:00',
      },
    );
    assert.equal(refund.is_refund, true);
    assert.equal(refund.refund_of, 'sale-1');
    assert.equal(refund.payment_method, 'card');
    assert.equal(refund.approved_by, 4);
    assert.equal(refund.user_id, 7);
    assert.deepEqual(refund.products, [{ id: 1, quantity: 2, price: 100, discount: 20 }]);
    // The whole sale returned line by line gives back what was paid.
    const rest = buildRefund(
      SALE,
      returnableLines(SALE, [SALE, refund]),
      { 0: 1, 1: 1 },
      {
        transactionId: 'r2',
        soldAt: 'x',
      },
    );
    assert.ok(Math.abs(refund.total + rest.total - SALE.total) < 0.01, `${refund.total} + ${rest.total}`);
    assert.ok(refund.total > 0 && refund.subtotal > 0 && refund.discount_total >= 0);
  });

  it('prints "REFUND" with the sale it pays back', () => {
    const refund = buildRefund(SALE, returnableLines(SALE, [SALE]), { 1: 1 }, { transactionId: 'r1', soldAt: 'x' });
    const receipt = refundReceipt(refund, SALE, { staff: { name: 'Kemi' }, date: 'today', terminalId: 4 });
    const blocks = receiptBlocks(receipt, { store_name: 'Shop', currency: '₦' });
    assert.deepEqual(blocks[1], { type: 'text', text: 'REFUND', align: 'center', bold: true, size: 'large' });
    assert.ok(blocks.some((block) => block.left === 'Refund of:' && block.right === '4-000012'));
    assert.equal(receipt.drawerCause, 'refund');
  });
});

describe('finding the sale', () => {
  const records = [
    SALE,
    { ...SALE, transaction_id: 'sale-2', sequence: 13, receipt_number: '4-000013' },
    { ...refundOf('r1', []), sequence: 14 },
    { kind: 'shift', transaction_id: 'shift-1' },
  ];
  it('by QR code (the transaction id), receipt number, or its number alone', () => {
    const cases = [
      ['sale-1', 'sale-1'],
      [' sale-2 ', 'sale-2'],
      ['4-000012', 'sale-1'],
      ['4-000013', 'sale-2'],
      ['000012', 'sale-1'],
      ['13', 'sale-2'],
      ['14', null], // a refund is not returned
      ['shift-1', null],
      ['', null],
      ['REC-1', null],
    ];
    for (const [code, wanted] of cases) {
      assert.equal(findSale(records, code, 4)?.transaction_id ?? null, wanted, code);
    }
  });

  it('lists the last 30 days of sales, newest first, without refunds or shifts', () => {
    const at = (days) => new Date(NOW - days * DAY).toISOString();
    const list = recentSales(
      [
        { ...SALE, transaction_id: 'old', sold_at: at(31) },
        { ...SALE, transaction_id: 'a', sold_at: at(29) },
        { ...SALE, transaction_id: 'b', sold_at: at(1) },
        { ...refundOf('r', []), sold_at: at(1) },
        { kind: 'shift', transaction_id: 'shift-1', sold_at: at(1) },
      ],
      NOW,
    );
    assert.deepEqual(
      list.map((sale) => sale.transaction_id),
      ['b', 'a'],
    );
  });
});
