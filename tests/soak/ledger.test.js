// The soak's verdict rests on this comparison, so it is tested on its own.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { reconcile } from './ledger.mjs';

const content = (total, lines = [{ id: 1, quantity: 2 }], method = 'cash') => ({
  payment_method: method,
  total,
  products: lines,
});
const booked = (id, c) => ({
  transaction_id: id,
  sale: { ...c, products: c.products.map((l) => ({ ...l, price: 1, discount: 0 })) },
});

describe('reconciling the sales made with the sales booked', () => {
  it('counts lost, duplicated, differing and unseen sales', () => {
    const made = [
      { transaction_id: 'a', content: content(10), seen: true },
      { transaction_id: 'b', content: content(20), seen: true }, // never booked: lost
      { transaction_id: 'c', content: content(30), seen: false }, // booked, never seen complete
      { transaction_id: 'd', content: content(40), seen: true }, // booked with other content
      { transaction_id: 'e', content: content(50), seen: false }, // never booked, never seen: fine
    ];
    const result = reconcile(made, [
      booked('a', content(10)),
      booked('c', content(30)),
      booked('d', content(40, [{ id: 1, quantity: 3 }])),
      booked('a', content(10)), // the same id twice
      booked('x', content(10)), // an id nobody made: a second copy of some sale
    ]);
    assert.deepEqual(result.lost, ['b']);
    assert.deepEqual(result.duplicated.sort(), ['a', 'x']);
    assert.deepEqual(result.mismatched, ['d']);
    assert.deepEqual(result.unseen, ['c']);
  });

  it('with requireAll, a made sale missing from the server is lost even if not seen', () => {
    const made = [{ transaction_id: 'e', content: content(5), seen: false }];
    assert.deepEqual(reconcile(made, []).lost, []);
    assert.deepEqual(reconcile(made, [], { requireAll: true }).lost, ['e']);
  });

  it('compares lines regardless of order and amounts to the cent', () => {
    const lines = [
      { id: 2, quantity: 1 },
      { id: 1, quantity: 2 },
    ];
    const made = [{ transaction_id: 'a', content: content(12.3, lines, 'card'), seen: true }];
    const ok = reconcile(made, [booked('a', content(12.300000001, [...lines].reverse(), 'card'))]);
    assert.deepEqual([ok.lost, ok.duplicated, ok.mismatched], [[], [], []]);
    const other = reconcile(made, [booked('a', content(12.3, lines, 'qr'))]);
    assert.deepEqual(other.mismatched, ['a'], 'another payment method is another sale');
  });
});
