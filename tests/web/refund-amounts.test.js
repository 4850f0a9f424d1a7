// What refunds pay back: each the difference of what the goods returned so
// far cost with and without it, so the refunds of a sale add up to what it
// was paid, to the cent, whatever the order and size of the returns.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { buildRefund, refundedCentsOf, returnableLines } from '../../web/script/returns.js';
import { shareCents } from '../../web/script/refund-amounts.js';
import { basketFigures } from '../../web/script/baskets.js';
import { toCents } from '../../web/script/money.js';

// A sale as checkout records it, from basket lines (sale_price, quantity,
// discount, unit) at an order discount and a tax rate.
function saleOf(id, lines, orderDiscount, taxRate) {
  const figures = basketFigures(lines, orderDiscount, taxRate);
  return {
    transaction_id: id,
    payment_method: 'cash',
    is_refund: false,
    products: lines.map((line, index) => ({
      id: index + 1,
      quantity: line.quantity,
      price: line.sale_price,
      discount: line.discount ?? 0,
    })),
    subtotal: figures.subtotal,
    discount_total: figures.discountTotal,
    total: figures.total,
  };
}

// Returns `steps` (each: quantities by line index) one refund after another,
// as the dialog does, and gives the refund records.
function returnInSteps(sale, steps, taxRate, units = {}) {
  const records = [sale];
  const refunds = [];
  for (const [n, quantities] of steps.entries()) {
    const lines = returnableLines(sale, records, (id) => units[id]);
    const refund = buildRefund(sale, lines, quantities, {
      transactionId: `${sale.transaction_id}-r${n}`,
      soldAt: 'x',
      taxRate,
    });
    records.push(refund);
    refunds.push(refund);
  }
  return refunds;
}

const cents = (refunds, field = 'total') => refunds.map((refund) => toCents(refund[field]));
const sum = (values) => values.reduce((a, b) => a + b, 0);

describe('partial refunds', () => {
  // Each case: the sale's basket lines, order discount and tax, the refunds
  // in turn, and what each pays back. The figures are those the back office's
  // own table checks.
  const cases = [
    {
      what: 'thirds of a line discount, one unit at a time',
      lines: [{ sale_price: 10, quantity: 3, discount: 1 }],
      discount: 0,
      tax: 0,
      steps: [{ 0: 1 }, { 0: 1 }, { 0: 1 }],
      totals: [967, 966, 967],
    },
    {
      what: 'an order discount and 7.5 % tax, one back then two',
      lines: [{ sale_price: 3.33, quantity: 3 }],
      discount: 10,
      tax: 0.075,
      steps: [{ 0: 1 }, { 0: 2 }],
      totals: [323, 643],
    },
    {
      what: 'a weighed line, a third of it then the rest',
      lines: [{ sale_price: 4.99, quantity: 0.75, unit: 'kg' }],
      discount: 0,
      tax: 0,
      units: { 1: 'kg' },
      steps: [{ 0: '0.250' }, { 0: '0,5' }],
      totals: [125, 249],
    },
    {
      what: 'two lines, a weighed one among them, with discount and tax, in four returns',
      lines: [
        { sale_price: 1.99, quantity: 7, discount: 0.5 },
        { sale_price: 13.49, quantity: 1.337, unit: 'kg' },
      ],
      discount: 12.5,
      tax: 0.075,
      units: { 2: 'kg' },
      steps: [{ 0: 2, 1: '0.001' }, { 0: 1 }, { 1: '1.2' }, { 0: 4, 1: '0.136' }],
    },
  ];
  it('add up to what the sale was paid, each by the difference of what was returned so far', () => {
    for (const c of cases) {
      const sale = saleOf('s', c.lines, c.discount, c.tax);
      const refunds = returnInSteps(sale, c.steps, c.tax, c.units);
      if (c.totals) assert.deepEqual(cents(refunds), c.totals, c.what);
      assert.equal(sum(cents(refunds)), toCents(sale.total), `${c.what}: ${cents(refunds)} of ${sale.total}`);
      assert.equal(sum(cents(refunds, 'subtotal')), toCents(sale.subtotal), c.what);
      assert.equal(sum(cents(refunds, 'discount_total')), toCents(sale.discount_total), c.what);
      for (const refund of refunds) {
        // What the back office checks: the subtotal is the sum of the lines.
        const lines = refund.products.reduce(
          (total, line) => total + toCents(line.amount ?? line.price * line.quantity) - toCents(line.discount),
          0,
        );
        assert.equal(lines, toCents(refund.subtotal), `${c.what}: lines of ${JSON.stringify(refund)}`);
        assert.ok(refund.total >= 0 && refund.discount_total >= 0, c.what);
      }
    }
  });

  it('never pay back more than was paid, returned unit by unit in any order', () => {
    const sale = saleOf(
      's',
      [
        { sale_price: 0.99, quantity: 3, discount: 0.01 },
        { sale_price: 2.35, quantity: 3 },
      ],
      33,
      0.075,
    );
    for (const order of [
      [0, 0, 0, 1, 1, 1],
      [1, 0, 1, 0, 1, 0],
      [1, 1, 1, 0, 0, 0],
    ]) {
      const refunds = returnInSteps(
        sale,
        order.map((line) => ({ [line]: 1 })),
        0.075,
      );
      let paidBack = 0;
      for (const refund of refunds) {
        paidBack += toCents(refund.total);
        assert.ok(paidBack <= toCents(sale.total), `${order}: ${paidBack}`);
      }
      assert.equal(paidBack, toCents(sale.total), String(order));
    }
  });

  it('leave what an earlier refund over-paid out of the last one', () => {
    // The thirds again, the first refund journaled by an older register that
    // rounded it alone (9.67) twice over: the rest is 9.66, not 9.67.
    const sale = saleOf('s', [{ sale_price: 10, quantity: 3, discount: 1 }], 0, 0);
    const old = (id) => ({
      transaction_id: id,
      is_refund: true,
      refund_of: 's',
      products: [{ id: 1, quantity: 1 }],
      total: 9.67,
    });
    const records = [sale, old('a'), old('b')];
    const last = buildRefund(
      sale,
      returnableLines(sale, records),
      { 0: 1 },
      {
        transactionId: 'c',
        soldAt: 'x',
        refundedCents: refundedCentsOf(sale, records),
      },
    );
    assert.equal(last.total, 9.66);
    assert.equal(toCents(last.total) + 2 * 967, toCents(sale.total));
  });

  it('share cents exactly, halves away from zero', () => {
    const cases = [
      [100, 1, 3, 33],
      [100, 2, 3, 67],
      [5, 1, 2, 3],
      [-5, 1, 2, -3],
      [374, 250, 750, 125],
      [100, 0, 3, 0],
      [100, 4, 3, 100],
      [Number.MAX_SAFE_INTEGER, 1, 1, Number.MAX_SAFE_INTEGER],
    ];
    for (const [total, part, whole, expected] of cases) {
      assert.equal(shareCents(total, part, whole), expected, `${total} x ${part} / ${whole}`);
    }
  });
});

describe('weighed lines returned in part', () => {
  const sale = saleOf(
    'w',
    [
      { sale_price: 4.2, quantity: 0.75, unit: 'kg' },
      { sale_price: 2, quantity: 2 },
    ],
    0,
    0,
  );
  const unitOf = (id) => (id === 1 ? 'kg' : 'piece');

  it('take a quantity to the gram, never beyond what is left counting earlier returns', () => {
    const records = [sale];
    const refund = (quantities, n) =>
      buildRefund(sale, returnableLines(sale, records, unitOf), quantities, { transactionId: `r${n}`, soldAt: 'x' });
    const first = refund({ 0: '0.25' }, 1);
    assert.deepEqual(first.products, [{ id: 1, quantity: 0.25, price: 4.2, discount: 0, amount: 1.05 }]);
    records.push(first);
    // 0.1 + 0.2 kg returned: counted in thousandths, 0.2 kg is left exactly.
    records.push(refund({ 0: '0.1' }, 2));
    records.push(refund({ 0: '0.2' }, 3));
    const lines = returnableLines(sale, records, unitOf);
    assert.deepEqual(
      lines.map(({ sold, returned, left, measured }) => [sold, returned, left, measured]),
      [
        [0.75, 0.55, 0.2, true],
        [2, 0, 2, false],
      ],
    );
    const refused = [
      [{ 0: '0.201' }, /only 0.2 left/],
      [{ 0: '0.0005' }, /three decimals/],
      [{ 0: 'abc' }, /three decimals/],
      [{ 1: '0.5' }, /whole number/],
      [{ 0: '-0.1' }, /three decimals/],
    ];
    for (const [quantities, message] of refused) {
      assert.throws(() => refund(quantities, 9), message, JSON.stringify(quantities));
    }
    const last = refund({ 0: '0.200' }, 4);
    assert.equal(toCents(first.total) + 42 + 84 + toCents(last.total), toCents(4.2 * 0.75));
  });
});
