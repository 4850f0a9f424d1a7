import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  countedFrom,
  denominationsFor,
  differenceLabel,
  expectedCash,
  openShift,
  readShift,
  recordSummary,
  reportBlocks,
  shiftRecord,
  shiftReport,
  withCashMove,
  withRecord,
} from '../../web/script/shift.js';

const OPENED = '2026-12-30T08:00:00.000+01:00';
const CLOSED = '2026-12-30T17:00:00.000+01:00';

function record(
  id,
  method,
  total,
  { refund = false, sequence = null, subtotal = total, discount = 0, lineDiscount = 0 } = {},
) {
  return recordSummary(
    {
      transaction_id: id,
      is_refund: refund,
      payment_method: method,
      products: [{ id: 1, quantity: 1, price: subtotal, discount: lineDiscount }],
      subtotal,
      discount_total: discount,
      total,
      sequence,
    },
    {
      taxRate: total === subtotal - discount ? 0 : 0.1,
      receipt: sequence === null ? null : `4-${String(sequence).padStart(6, '0')}`,
    },
  );
}

// A day: float 100, cash sales of 0.1 and 0.2 (float sums would drift),
// a card sale, a cash refund, cash in and out.
function day() {
  let shift = openShift({ id: 'shift-1', openedAt: OPENED, staff: { id: 2, name: 'Tunde' }, float: 100, storeId: 1 });
  shift = withRecord(shift, record('s1', 'cash', 0.1, { sequence: 7 }));
  shift = withRecord(shift, record('s2', 'cash', 0.2, { sequence: 8 }));
  shift = withRecord(shift, record('s3', 'card', 110, { subtotal: 110, discount: 10, sequence: 9, lineDiscount: 5 }));
  shift = withRecord(shift, record('r1', 'cash', 0.1, { refund: true, sequence: 10 }));
  shift = withCashMove(shift, { type: 'in', amount: 50, reason: 'Change', at: OPENED });
  shift = withCashMove(shift, { type: 'out', amount: 20.05, reason: 'Cleaner', at: CLOSED });
  return shift;
}

describe('expected cash', () => {
  it('is float + cash sales − cash refunds + cash in − cash out, to the cent', () => {
    assert.equal(expectedCash(day()), 130.15);
    // A record counted twice counts once.
    assert.equal(expectedCash(withRecord(day(), record('s1', 'cash', 0.1))), 130.15);
  });

  it('refuses a float below 0, a cash move of no amount or another type', () => {
    assert.throws(() => openShift({ id: 'x', openedAt: OPENED, float: -1 }), RangeError);
    assert.equal(openShift({ id: 'x', openedAt: OPENED, float: 0 }).float, 0);
    for (const move of [
      { type: 'in', amount: 0 },
      { type: 'out', amount: -5 },
      { type: 'out', amount: 'x' },
      { type: 'sideways', amount: 5 },
    ]) {
      assert.throws(() => withCashMove(day(), { ...move, reason: 'r', at: CLOSED }), RangeError, JSON.stringify(move));
    }
  });

  it('is counted by note and coin in the store currency; a plain total needs none', () => {
    assert.deepEqual(denominationsFor('₦').slice(0, 2), [1000, 500]);
    assert.deepEqual(denominationsFor('eur').at(-1), 0.01);
    assert.deepEqual(denominationsFor('XYZ'), []);
    assert.equal(countedFrom({ 1000: 3, 0.5: 4, 0.1: 3, 20: '' }), 3002.3);
    assert.throws(() => countedFrom({ 5: 1.5 }), RangeError);
    assert.throws(() => countedFrom({ 5: -1 }), RangeError);
  });
});

describe('the Z report', () => {
  it('holds the shift, its receipts, sales, refunds, tax by rate, payments and the cash count', () => {
    const report = shiftReport(day(), {
      closedAt: CLOSED,
      closedBy: { id: 4, name: 'Kemi' },
      counted: 130,
      store: 'Ikeja',
      terminal: 'Till 4',
    });
    assert.equal(report.opened_by, 'Tunde');
    assert.equal(report.closed_by, 'Kemi');
    assert.deepEqual([report.first_receipt, report.last_receipt], ['4-000007', '4-000010']);
    assert.deepEqual([report.first_sequence, report.last_sequence], [7, 10]);
    assert.deepEqual([report.sales_count, report.refund_count], [3, 1]);
    assert.equal(report.gross, 110.3);
    assert.equal(report.discounts, 15);
    assert.equal(report.refunds, 0.1);
    assert.equal(report.net, 110.2);
    assert.deepEqual(report.tax_by_rate, [
      { rate: 0, tax: 0 },
      { rate: 0.1, tax: 10 },
    ]);
    assert.deepEqual(report.by_payment, { cash: 0.2, card: 110 });
    assert.deepEqual([report.cash_in, report.cash_out, report.float], [50, 20.05, 100]);
    assert.deepEqual([report.expected, report.counted, report.difference], [130.15, 130, -0.15]);
    assert.equal(differenceLabel(report.difference), 'Short');
    assert.equal(differenceLabel(0.004), 'Even');
    assert.equal(differenceLabel(1), 'Over');

    const blocks = reportBlocks(report, { currency: '₦' });
    const rows = Object.fromEntries(blocks.filter((b) => b.type === 'row').map((b) => [b.left, b.right]));
    assert.equal(blocks[1].text, 'Z REPORT');
    assert.equal(rows['Short:'], '₦0.15');
    assert.equal(rows['Cash expected:'], '₦130.15');
    assert.equal(rows['Tax (10%):'], '₦10.00');
    assert.equal(rows['Cash out: Cleaner'], '₦20.05');
    // Without a close it is the X report, with no count.
    const x = reportBlocks(shiftReport(day()), {});
    assert.equal(x[1].text, 'X REPORT');
    assert.equal(
      x.some((b) => b.left === 'Cash counted:'),
      false,
    );
  });

  it('becomes the back office record with the shift and its count', () => {
    const shift = day();
    const report = shiftReport(shift, { closedAt: CLOSED, counted: 130 });
    const body = shiftRecord(shift, report, { closedAt: CLOSED, closedBy: { id: 4 }, storeId: 1 });
    assert.equal(body.kind, 'shift');
    assert.equal(body.transaction_id, 'shift-shift-1');
    assert.deepEqual(
      [body.id, body.opened_at, body.closed_at, body.opened_by, body.closed_by, body.store_id],
      ['shift-1', OPENED, CLOSED, 2, 4, 1],
    );
    assert.deepEqual([body.float, body.counted, body.expected], [100, 130, 130.15]);
    assert.deepEqual(body.cash_moves[1], { type: 'out', amount: 20.05, reason: 'Cleaner', at: CLOSED });
    assert.deepEqual([body.first_receipt, body.last_receipt], ['4-000007', '4-000010']);
  });

  it('is kept in storage as the open shift; anything else reads as none', () => {
    const storage = new Map();
    const host = { getItem: (key) => storage.get(key) ?? null };
    assert.equal(readShift(host), null);
    storage.set('pos_shift', '{not json');
    assert.equal(readShift(host), null);
    storage.set('pos_shift', JSON.stringify(day()));
    assert.equal(readShift(host).id, 'shift-1');
  });
});
