import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { newBasket } from '../../web/script/baskets.js';
import { makeRegister, fakeSession, product, tones, toastTexts, stockOf } from './register-fixture.js';

const OUT_OF_STOCK = ' is currently out of stock or already reserved by a queued offline sale.';

function label(n, productId) {
  return { id: n, uuid: `#L${n}`, status: 'active', code: `#L${n}`, product_id: productId, scanned_at: n };
}

describe('a new basket', () => {
  it('is empty and carries a fresh id of the form cart-<ms>-<six base-36 characters>', () => {
    const platform = { now: () => 1767259800000, crypto: globalThis.crypto };
    const basket = newBasket(platform);
    assert.match(basket.id, /^cart-1767259800000-[0-9a-z]{6}$/);
    assert.deepEqual(
      { ...basket, id: undefined },
      {
        id: undefined,
        customer_name: '',
        customer_phone: '',
        customer_email: '',
        items: [],
        discount: 0,
        scannedLabels: [],
        checkoutLabels: [],
      },
    );
    assert.notEqual(newBasket(platform).id, basket.id);
  });
});

describe('adding products', () => {
  it('puts repeated taps on one line and reserves one unit per tap', () => {
    const { app, platform } = makeRegister({ cache: [product(1, { available_stock: 5, sale_units: [] })] });
    const entry = app.products[0];
    for (let i = 0; i < 3; i += 1) app.addToCart(entry);
    assert.equal(app.cart.length, 1);
    assert.equal(app.cart[0].quantity, 3);
    assert.equal(app.cart[0].name, 'Product 1');
    assert.equal(stockOf(app, 1), 2);
    assert.equal(app.carts[0].items, app.cart);
    assert.deepEqual(tones(platform), ['add', 'add', 'add']);
    assert.deepEqual(app.toasts, []);
  });

  const refusals = [
    ['no stock left', { available_stock: 0 }, ['error', 'Out of Stock', `Product 1${OUT_OF_STOCK}`], ['error']],
    ['a negative stock', { available_stock: -2 }, ['error', 'Out of Stock', `Product 1${OUT_OF_STOCK}`], ['error']],
    [
      'no stock figure and no name',
      { available_stock: undefined, name: undefined, uuid: undefined },
      ['error', 'Out of Stock', `This product${OUT_OF_STOCK}`],
      ['error'],
    ],
    [
      'a stock figure that is not a number',
      { available_stock: 'many' },
      ['error', 'Out of Stock', `Product 1${OUT_OF_STOCK}`],
      ['error'],
    ],
  ];
  for (const [what, fields, toast, played] of refusals) {
    it(`refuses a product with ${what}`, () => {
      const { app, platform } = makeRegister({ products: [product(1, fields)] });
      app.addToCart(app.products[0]);
      assert.deepEqual(app.cart, []);
      assert.deepEqual(toastTexts(app), [toast]);
      assert.deepEqual(tones(platform), played);
    });
  }

  it('refuses an account without the transaction ability, silently', () => {
    for (const abilities of [['pos:access'], 'not a list']) {
      const { app, platform } = makeRegister({ products: [product(1)], session: fakeSession({ abilities }) });
      app.addToCart(app.products[0]);
      assert.deepEqual(app.cart, []);
      assert.equal(stockOf(app, 1), 10);
      assert.deepEqual(toastTexts(app), [['error', 'Permission Denied', 'Your account lacks transaction abilities.']]);
      assert.deepEqual(tones(platform), []);
    }
    const granted = makeRegister({ products: [product(1)], session: fakeSession({ abilities: ['*'] }) }).app;
    granted.addToCart(granted.products[0]);
    assert.equal(granted.cart.length, 1);
  });
});

describe('changing quantities', () => {
  const pack = { code: 'six', label: 'Six-pack', quantity: 6 };
  // [what, stock before, line quantity, delta, line quantity after (null: removed), stock after, toast]
  const cases = [
    [
      'a pack beyond the stock is refused',
      4,
      1,
      6,
      1,
      4,
      ['warning', 'Stock Limit', 'Cannot exceed available stock limit.'],
    ],
    ['a pack of exactly the stock is taken', 6, 1, 6, 7, 0, null],
    ['lowering a line of 1 removes it', 9, 1, -1, null, 10, null],
    ['lowering 7 by a pack leaves 1', 3, 7, -6, 1, 9, null],
    ['lowering below 0 removes the line', 3, 7, -12, null, 10, null],
    ['raising by one', 3, 7, 1, 8, 2, null],
  ];
  for (const [what, stock, quantity, delta, after, stockAfter, toast] of cases) {
    it(what, () => {
      const initial = stock + quantity;
      const { app, platform } = makeRegister({
        products: [product(1, { available_stock: initial, sale_units: [pack] })],
      });
      for (let i = 0; i < quantity; i += 1) app.addToCart(app.products[0]);
      const before = tones(platform).length;
      app.updateQuantity(0, delta);
      assert.deepEqual(
        app.cart.map((l) => l.quantity),
        after === null ? [] : [after],
      );
      assert.equal(stockOf(app, 1), stockAfter);
      assert.deepEqual(toastTexts(app), toast ? [toast] : []);
      assert.deepEqual(tones(platform).slice(before), [toast ? 'error' : 'click']);
    });
  }

  it("gives a removed line's whole quantity back", () => {
    const { app, platform } = makeRegister({ products: [product(1, { available_stock: 8 }), product(2)] });
    for (let i = 0; i < 5; i += 1) app.addToCart(app.products[0]);
    app.addToCart(app.products[1]);
    app.removeFromCart(0);
    assert.deepEqual(
      app.cart.map((l) => l.id),
      [2],
    );
    assert.equal(stockOf(app, 1), 8);
    assert.equal(tones(platform).at(-1), 'click');
  });

  it('ignores a line whose product has left the catalogue', () => {
    const { app, platform } = makeRegister({ products: [product(1)] });
    app.addToCart(app.products[0]);
    app.products = [product(2)];
    const played = tones(platform).length;
    app.updateQuantity(0, 1);
    assert.equal(app.cart[0].quantity, 1);
    assert.equal(tones(platform).length, played);
    assert.deepEqual(app.toasts, []);
  });

  it('matches a line to its product by numeric id', () => {
    const { app } = makeRegister({ products: [product(7)] });
    app.addToCart(app.products[0]);
    app.cart[0].id = '7';
    app.updateQuantity(0, 1);
    assert.equal(stockOf(app, 7), 8);
    app.removeFromCart(0);
    assert.equal(stockOf(app, 7), 10);
  });

  it('never gives back more than the basket still holds after a reload', () => {
    const { app } = makeRegister({ cache: [product(1, { available_stock: 5 })] });
    app.addToCart(app.products[0]);
    app.addToCart(app.products[0]);
    app.create_cart();
    app.addToCart(app.products[0]);
    // Clearing the second basket reloads the cache: the first basket's two
    // units are no longer reserved.
    app.clearCart();
    assert.equal(stockOf(app, 1), 5);
    app.switch_cart(0);
    app.updateQuantity(0, -1);
    app.removeFromCart(0);
    assert.equal(stockOf(app, 1), 5);
  });
});

describe('scanned labels of a line', () => {
  function withLabels() {
    const { app } = makeRegister({ products: [product(1), product(2)] });
    for (let i = 0; i < 3; i += 1) app.addToCart(app.products[0]);
    app.addToCart(app.products[1]);
    app.scannedLabels = [label(1, 1), label(2, 2), label(3, 1), label(4, '1')];
    return app;
  }

  it("drops the product's labels with its line", () => {
    const app = withLabels();
    app.removeFromCart(0);
    assert.deepEqual(
      app.scannedLabels.map((l) => l.id),
      [2],
    );
    assert.deepEqual(
      app.carts[0].scannedLabels.map((l) => l.id),
      [2],
    );
  });

  it('drops the newest labels when the quantity falls below their number', () => {
    const app = withLabels();
    app.updateQuantity(0, -1);
    assert.deepEqual(
      app.scannedLabels.map((l) => l.id),
      [1, 2, 3],
    );
    app.updateQuantity(0, -1);
    assert.deepEqual(
      app.scannedLabels.map((l) => l.id),
      [1, 2],
    );
    app.updateQuantity(0, 1);
    assert.deepEqual(
      app.scannedLabels.map((l) => l.id),
      [1, 2],
    );
  });
});

describe('several baskets', () => {
  function threeBaskets() {
    const { app, platform } = makeRegister({ products: [product(1, { available_stock: 10 })] });
    app.create_cart();
    app.create_cart();
    app.carts.forEach((basket, i) => {
      app.switch_cart(i);
      app.customer_name = `Customer ${i + 1}`;
      app.customer_phone = `555-000${i + 1}`;
      app.addToCart(app.products[0]);
    });
    app.toasts = [];
    return { app, platform };
  }

  it('opens new baskets with a toast and no tone', () => {
    const { app, platform } = makeRegister();
    app.customer_phone = '555-1';
    app.create_cart();
    assert.equal(app.carts.length, 2);
    assert.equal(app.activeCartIndex, 1);
    assert.equal(app.carts[0].customer_phone, '555-1');
    assert.equal(app.customer_phone, '');
    assert.equal(app.cart, app.carts[1].items);
    assert.deepEqual(toastTexts(app), [['info', 'New Cart', 'Started a new customer basket.']]);
    assert.deepEqual(tones(platform), []);
  });

  it('keeps a typed phone number through a switch away and back, and leaves stock alone', () => {
    const { app } = threeBaskets();
    app.switch_cart(0);
    app.customer_phone = '555-9999';
    app.switch_cart(2);
    assert.equal(app.customer_phone, '555-0003');
    app.switch_cart(0);
    assert.equal(app.customer_phone, '555-9999');
    assert.equal(stockOf(app, 1), 7);
  });

  it('does nothing when switching to the active basket', () => {
    const { app } = threeBaskets();
    app.customer_phone = 'typed';
    app.switch_cart(2);
    assert.equal(app.carts[2].customer_phone, '555-0003', 'nothing is saved');
    assert.equal(app.customer_phone, 'typed');
  });

  it('refuses to delete the only basket', () => {
    const { app } = makeRegister();
    app.delete_cart(0);
    assert.equal(app.carts.length, 1);
    assert.deepEqual(toastTexts(app), [['warning', 'Cannot Delete', 'You must keep at least one cart.']]);
  });

  // [deleted, active before, active after (its customer), toast name]
  const deletions = [
    [2, 2, 'Customer 2', 'Customer 3'],
    [0, 0, 'Customer 2', 'Customer 1'],
    [0, 1, 'Customer 2', 'Customer 1'],
    [2, 1, 'Customer 2', 'Customer 3'],
  ];
  for (const [deleted, active, remaining, name] of deletions) {
    it(`deletes basket ${deleted + 1} while basket ${active + 1} is active`, () => {
      const { app, platform } = threeBaskets();
      app.switch_cart(active);
      if (deleted !== active) app.customer_phone = 'typed, not saved';
      app.delete_cart(deleted);
      assert.equal(app.carts.length, 2);
      assert.equal(app.carts[app.activeCartIndex].customer_name, remaining);
      assert.equal(app.cart, app.carts[app.activeCartIndex].items);
      if (deleted !== active) assert.equal(app.customer_phone, 'typed, not saved');
      assert.equal(stockOf(app, 1), 8, "the deleted basket's unit is back");
      assert.deepEqual(toastTexts(app), [['success', 'Cart Deleted', `${name} has been removed.`]]);
      assert.deepEqual(tones(platform).slice(-1), ['add']);
    });
  }

  it('names an unnamed deleted basket by its position', () => {
    const { app } = makeRegister();
    app.create_cart();
    app.delete_cart(1);
    assert.equal(toastTexts(app).at(-1)[2], 'Basket 2 has been removed.');
  });
});

describe('clearing and resetting', () => {
  it('does nothing at all for an untouched basket', () => {
    const { app, platform } = makeRegister({ cache: [product(1)] });
    app.scannedLabels = [];
    app.clearCart();
    assert.deepEqual(app.toasts, []);
    assert.deepEqual(tones(platform), []);
  });

  it('empties the basket and reloads every reservation from the cache', () => {
    const { app, platform } = makeRegister({ cache: [product(1, { available_stock: 10 })] });
    app.addToCart(app.products[0]);
    app.create_cart();
    app.addToCart(app.products[0]);
    app.customer_phone = '555';
    app.cashGiven = '20';
    app.manualBarcode = '#P1';
    const basket = app.carts[1];
    basket.checkoutLabels.push(label(9, 1));
    app.clearCart();
    assert.equal(stockOf(app, 1), 10, "the other basket's unit is free again too");
    assert.equal(app.carts[1], basket);
    assert.deepEqual(basket.items, []);
    assert.deepEqual(
      basket.checkoutLabels.map((l) => l.id),
      [9],
    );
    assert.deepEqual([app.customer_phone, app.cashGiven, app.manualBarcode, app.orderDiscount], ['', '', '', 0]);
    assert.equal(app.carts[0].items.length, 1);
    assert.deepEqual(toastTexts(app).at(-1), ['info', 'Cart Cleared', 'Shopping cart has been reset.']);
    assert.equal(tones(platform).at(-1), 'click');
  });

  it("gives back only this basket's units when nothing is cached", () => {
    const { app } = makeRegister({ products: [product(1, { available_stock: 10 })] });
    app.addToCart(app.products[0]);
    app.create_cart();
    app.addToCart(app.products[0]);
    app.addToCart(app.products[0]);
    app.clearCart();
    assert.equal(stockOf(app, 1), 9);
  });
});

describe('figures', () => {
  function withLines(lines, settings = {}) {
    const { app } = makeRegister({ config: settings.config });
    for (const line of lines) app.cart.push({ ...product(app.cart.length + 1), ...line });
    if (settings.orderDiscount !== undefined) app.orderDiscount = settings.orderDiscount;
    return app;
  }

  it('charges line discounts: the subtotal is the sum of the line amounts, none below 0', () => {
    const app = withLines([
      { sale_price: 10, quantity: 2, discount: 25 },
      { sale_price: 4, quantity: 3, discount: 5 },
    ]);
    assert.deepEqual(
      app.cart.map((l) => app.lineTotalText(l)),
      ['₦0.00', '₦7.00'],
    );
    assert.deepEqual([app.subtotal, app.total, app.cartUnits], [7, 7, 5]);
    assert.equal(app.unitPriceText(app.cart[0]), '₦10.00 each');
  });

  it('counts an absent, null or empty line discount as 0', () => {
    const app = withLines([
      { sale_price: 12.5, quantity: 1 },
      { sale_price: 1, quantity: 2, discount: null },
      { sale_price: 1, quantity: 1, discount: '' },
    ]);
    assert.deepEqual(
      app.cart.map((l) => app.lineTotalText(l)),
      ['₦12.50', '₦2.00', '₦1.00'],
    );
  });

  it('applies the order discount, then the tax rate', () => {
    const app = withLines([{ sale_price: 12.5, quantity: 4 }], { orderDiscount: 10, config: { tax_rate: 0.15 } });
    assert.equal(app.subtotal, 50);
    assert.equal(app.discountTotal, 5);
    assert.ok(Math.abs(app.taxTotal - 6.75) < 1e-9);
    assert.ok(Math.abs(app.total - 51.75) < 1e-9);
    const untaxed = withLines([{ sale_price: 12.5, quantity: 4 }], { orderDiscount: 10 });
    assert.equal(untaxed.total, 45);
  });

  it('saves an absent customer name as "Guest" and an empty one as empty', () => {
    const { app } = makeRegister();
    app.customer_name = null;
    app.sync_current_cart_state();
    assert.equal(app.carts[0].customer_name, 'Guest');
    app.customer_name = '';
    app.sync_current_cart_state();
    assert.equal(app.carts[0].customer_name, '');
    assert.equal(app.basketTabLabel(app.carts[0], 0), 'Basket 1');
  });
});

describe('pack buttons', () => {
  const six = { code: 'six', label: 'Six-pack', quantity: 6 };

  it('count only the presses that changed the line', () => {
    const { app } = makeRegister({ products: [product(1, { available_stock: 8, sale_units: [six] })] });
    app.addToCart(app.products[0]);
    const counters = app.newPackCounters();
    app.pressPack(0, six, 1, counters);
    app.pressPack(0, six, 1, counters);
    assert.equal(app.cart[0].quantity, 7);
    assert.deepEqual(counters, { units: 6, counts: { six: 1 } });
    assert.equal(app.lineMinusDisabled(app.cart[0], counters), false);
    app.updateQuantity(0, -1);
    assert.equal(app.lineMinusDisabled(app.cart[0], counters), true, 'quantity 6 is not above the pack units');
    app.updateQuantity(0, 1);
    app.pressPack(0, six, -1, counters);
    assert.equal(app.cart[0].quantity, 1);
    assert.deepEqual(counters, { units: 0, counts: { six: 0 } });
    assert.equal(app.lineMinusDisabled(app.cart[0], counters), false);
  });
});
