import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  lineAmount,
  lineDiscountTaken,
  roundHalfAway,
  saleFigures,
  taxLabel,
  orderDiscountLabel,
} from '../../web/script/money.js';

describe('money to the cent', () => {
  it('rounds halves away from zero, also where binary floating point lands below the half', () => {
    for (const [value, whole] of [
      [100.5, 101],
      [1.005 * 100, 101],
      [1.015 * 100, 102],
      [0.1 * 3 * 100, 30],
      [-2.5, -3],
      [2.4999, 2],
      [-0, 0],
      [Number.NaN, 0],
    ]) {
      assert.equal(roundHalfAway(value), whole, String(value));
    }
  });

  it('charges line discounts, never below 0, and rounds each line once', () => {
    const cases = [
      [{ sale_price: 800, quantity: 1, discount: 10 }, 790, 10],
      [{ sale_price: 10, quantity: 2, discount: 25 }, 0, 20],
      [{ sale_price: 0.1, quantity: 3 }, 0.3, 0],
      [{ sale_price: 1.99, quantity: 0.333, discount: '' }, 0.66, 0],
      [{ sale_price: '12.5', quantity: '2', discount: '3' }, 22, 3],
    ];
    for (const [line, amountDue, taken] of cases) {
      assert.equal(lineAmount(line), amountDue, JSON.stringify(line));
      assert.equal(lineDiscountTaken(line), taken, JSON.stringify(line));
    }
  });

  it('works the order discount and tax on the charged lines, each rounded once', () => {
    // Lines 7.99 x 3 = 23.97 and 0.10 x 1 = 0.10 less 0.05: 24.02.
    // 12.5 % off is 3.0025, rounded to 3.00; tax at 7.5 % of 21.02 is 1.5765, rounded to 1.58.
    const figures = saleFigures(
      [
        { sale_price: 7.99, quantity: 3 },
        { sale_price: 0.1, quantity: 1, discount: 0.05 },
      ],
      12.5,
      0.075,
    );
    assert.deepEqual(
      [figures.subtotal, figures.discountTotal, figures.taxTotal, figures.total],
      [24.02, 3, 1.58, 22.6],
    );
    assert.equal(figures.total * 100, figures.cents.total, 'the total is whole cents');
    // A percentage outside 0 to 100 counts as its bound.
    assert.equal(saleFigures([{ sale_price: 10, quantity: 1 }], 150, 0).total, 0);
    assert.equal(saleFigures([{ sale_price: 10, quantity: 1 }], -5, 0).total, 10);
  });

  it('labels tax and discount the same way everywhere', () => {
    assert.deepEqual([0.075, 0.08, 0, 0.12345, '0.05'].map(taxLabel), [
      'Tax (7.5%)',
      'Tax (8%)',
      'Tax (0%)',
      'Tax (12.35%)',
      'Tax (5%)',
    ]);
    assert.deepEqual([10, 12.5, 200].map(orderDiscountLabel), [
      'Discount (10%)',
      'Discount (12.5%)',
      'Discount (100%)',
    ]);
  });
});
