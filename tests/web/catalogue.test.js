import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
// The reactivity system the framework bundles (the same release it pins).
import { reactive, effect, isReactive } from '@vue/reactivity';
import { GRID_PAGE_SIZE, LOAD_ERROR_TEXT, productMatches, normalizeQuery } from '../../web/script/catalogue.js';
import { makeRegister, fakeSession, product, stockOf } from './register-fixture.js';

const ids = (list) => list.map((p) => p.id);

describe('catalogue load', () => {
  const served = [product(1, { category: 'Drinks' }), product(2, { category: 'Food' })];
  const cases = [
    ['a list in data', { success: true, data: served }, [1, 2], ''],
    ['a list in data.products', { success: true, data: { products: served } }, [1, 2], ''],
    ['success with neither shape and no message', { success: true, data: { items: served } }, [9], LOAD_ERROR_TEXT],
    ['a refusal with a message', { success: false, status: 500, message: 'Server busy' }, [9], 'Server busy'],
    ['an exception with a message', new Error('socket closed'), [9], 'socket closed'],
    ['an exception without a message', new Error(''), [9], LOAD_ERROR_TEXT],
  ];
  for (const [what, answer, expected, error] of cases) {
    it(`handles ${what}`, async () => {
      const getProducts = async () => {
        if (answer instanceof Error) throw answer;
        return answer;
      };
      const { app, platform } = makeRegister({ cache: [product(9)], session: fakeSession({ getProducts }) });
      app.catalogError = 'old error';
      await app.load_stock();
      assert.deepEqual(ids(app.products), expected);
      assert.deepEqual(ids(platform.storage.json('products')), expected);
      assert.equal(app.catalogError, error);
    });
  }

  it('ends on the cache, dropping what baskets reserved while it waited', async () => {
    let answer;
    const session = fakeSession({ getProducts: () => new Promise((resolve) => (answer = resolve)) });
    const { app } = makeRegister({ cache: [product(1, { available_stock: 4 })], session });
    const loading = app.load_stock();
    app.addToCart(app.products[0]);
    assert.equal(stockOf(app, 1), 3);
    answer({ success: false, status: 0 });
    await loading;
    assert.equal(stockOf(app, 1), 4);
  });

  it('keeps the catalogue in memory when nothing is cached, and empties it when the cache does not parse', async () => {
    const { app } = makeRegister({ products: [product(1)] });
    await app.load_stock();
    assert.deepEqual(ids(app.products), [1]);

    const broken = makeRegister({ cache: '{not json', products: [product(1)] }).app;
    await broken.load_stock();
    assert.deepEqual(broken.products, []);
    assert.deepEqual(broken.categories, ['All']);
  });

  it('caches ASCII text that reads back the same', async () => {
    const served = [
      product(1, {
        name: 'Café au lait ☕',
        emoji: '🍎',
        sub_title: 'Crème €5',
        description: 'ß\u0080\u07ff\uffff 𝄞 "quoted" \\ \ud800',
      }),
      product(2),
    ];
    const session = fakeSession({ getProducts: async () => ({ success: true, data: served }) });
    const { app, platform } = makeRegister({ session });
    await app.load_stock();
    const text = platform.storage.getItem('products');
    assert.match(text, /^[\x00-\x7f]*$/);
    assert.deepEqual(JSON.parse(text), served);
    app.update_product_stock([{ id: 1, quantity: 1 }]);
    assert.equal(JSON.parse(platform.storage.getItem('products'))[0].emoji, '🍎');
  });

  it('keeps a fresh catalogue that storage refuses, and drops the older cache', async () => {
    const served = [product(1, { available_stock: 5 }), product(2)];
    const session = fakeSession({ getProducts: async () => ({ success: true, data: served }) });
    const { app, platform } = makeRegister({ cache: [product(9)], session });
    platform.storage.setItem = () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
    await app.load_stock();
    assert.deepEqual(ids(app.products), [1, 2]);
    assert.equal(app.catalogError, 'The quota has been exceeded.');
    assert.equal(platform.storage.getItem('products'), null);

    app.addToCart(app.products[0]);
    app.addToCart(app.products[0]);
    app.update_product_stock([{ id: 1, quantity: 2 }]);
    assert.equal(stockOf(app, 1), 3, 'the sale is deducted in memory');
    app.addToCart(app.products[0]);
    app.clearCart();
    assert.deepEqual(ids(app.products), [1, 2], 'Clear keeps the catalogue in memory');
    assert.equal(stockOf(app, 1), 3);
  });

  it('lists "All" first, then each category once in order of first appearance', async () => {
    const cache = [
      product(1, { category: 'Drinks' }),
      product(2),
      product(3, { category: '' }),
      product(4, { category: 'Food' }),
      product(5, { category: 'Drinks' }),
      product(6, { category: 'drinks' }),
      product(7, { category: 'All' }),
    ];
    const { app } = makeRegister({ cache });
    assert.deepEqual(app.categories, [], 'no category button before the first load');
    await app.load_stock();
    assert.deepEqual(app.categories, ['All', 'Drinks', 'Food', 'drinks']);
  });
});

describe('filtered view', () => {
  const catalogue = [
    product(1, { name: 'Orange Juice', category: 'Drinks', sale_price: 12.5, barcode: 'AB12CD' }),
    product(2, { name: 'Bread', sub_title: 'Whole WHEAT', category: 'Food', sale_price: 3 }),
    product(3, { name: 'Gift card', sale_price: 50, description: 'Redeemable in STORE' }),
    product(4, { name: 'Cola', category: 'Drinks', sale_price: 1.99, uuid: '#COLA-7' }),
    { id: 5, sale_price: 'n/a' },
  ];
  const cases = [
    ['All', '', [1, 2, 3, 4, 5]],
    ['Drinks', '', [1, 4]],
    ['Snacks', '', []],
    ['All', '  JUICE ', [1]],
    ['All', 'wheat', [2]],
    ['All', 'store', [3]],
    ['All', 'cola-7', [4]],
    ['All', '#', [1, 2, 3, 4]],
    ['All', '2.5', [1]],
    ['All', '12.50', [1]],
    ['All', '3.00', [2]],
    ['All', '12', [1]],
    ['All', 'ab12', []],
    ['All', 'AB12', []],
    ['Drinks', 'card', []],
    ['Food', 'e', [2]],
  ];
  for (const [category, search, expected] of cases) {
    it(`shows ${JSON.stringify(expected)} for category ${category} and search ${JSON.stringify(search)}`, () => {
      const { app } = makeRegister({ products: catalogue });
      app.active_category = category;
      app.search = search;
      assert.deepEqual(ids(app.filteredProducts), expected);
    });
  }

  it('gives the same answers as a full scan while typing, deleting and switching', () => {
    const names = ['apple juice', 'apple pie', 'pineapple', 'grape juice', 'juice box', 'APPLE CIDER', 'pear'];
    const products = names.map((name, i) =>
      product(i + 1, { name, category: i % 2 ? 'Odd' : 'Even', sale_price: i + 0.25 }),
    );
    const { app } = makeRegister({ products });
    const steps = [
      ['All', 'a'],
      ['All', 'ap'],
      ['All', 'app'],
      ['All', 'appl'],
      ['All', 'app'],
      ['All', 'ap'],
      ['Odd', 'ap'],
      ['Odd', 'apple'],
      ['All', 'apple'],
      ['All', 'apple '],
      ['All', 'pple j'],
      ['All', 'juice'],
      ['All', 'uice'],
      ['Even', 'uice'],
      ['Even', ''],
      ['All', '.25'],
      ['All', '5.2'],
    ];
    for (const [category, search] of steps) {
      app.active_category = category;
      app.search = search;
      const q = normalizeQuery(search);
      const expected = products.filter((p) => (category === 'All' || p.category === category) && productMatches(p, q));
      assert.deepEqual(ids(app.filteredProducts), ids(expected), `${category} / ${search}`);
    }
    app.products = [product(50, { name: 'apple tart', category: 'Odd' })];
    assert.deepEqual(ids(app.filteredProducts), [], 'a new catalogue is filtered afresh');
    app.active_category = 'All';
    app.search = 'TART';
    assert.deepEqual(ids(app.filteredProducts), [50]);
  });

  it('is not recomputed when only stock moves', () => {
    const { app } = makeRegister({ products: [product(1), product(2)] });
    app.search = 'product';
    const before = app.filteredProducts;
    app.addToCart(app.products[0]);
    app.updateQuantity(0, 2);
    assert.equal(app.filteredProducts, before);
  });
});

describe('progressive grid', () => {
  const many = Array.from({ length: GRID_PAGE_SIZE * 2 + 5 }, (_, i) =>
    product(i + 1, { category: i % 2 ? 'Odd' : 'Even' }),
  );

  it('draws a page at a time until every match is reachable', () => {
    const { app } = makeRegister({ products: many });
    assert.deepEqual(ids(app.visibleProducts), ids(many.slice(0, GRID_PAGE_SIZE)));
    let calls = 0;
    while (app.hasMoreProducts) {
      app.showMoreProducts();
      calls += 1;
    }
    assert.equal(calls, 2);
    assert.deepEqual(ids(app.visibleProducts), ids(many));
    app.showMoreProducts();
    assert.equal(app.visibleProducts.length, many.length);
  });

  it('goes back to one page when the search or the category changes', () => {
    const { app } = makeRegister({ products: many });
    for (const change of [() => (app.search = '1'), () => (app.active_category = 'Odd')]) {
      app.showMoreProducts();
      assert.equal(app.gridLimit, GRID_PAGE_SIZE * 2);
      change();
      assert.equal(app.gridLimit, GRID_PAGE_SIZE);
      assert.deepEqual(ids(app.visibleProducts), ids(app.filteredProducts.slice(0, GRID_PAGE_SIZE)));
    }
  });
});

describe('reactivity with large catalogues', () => {
  function reactiveRegister() {
    const products = Array.from({ length: 200 }, (_, i) => product(i + 1, { available_stock: 5 }));
    const { app: raw } = makeRegister({ products });
    return reactive(raw);
  }

  // Effects batched the way the framework batches them: a change queues
  // each affected effect once, and the queue runs later.
  const queue = new Set();
  const flush = () => {
    for (const job of queue) job();
    queue.clear();
  };

  function countRuns(fn) {
    const counter = { runs: 0 };
    effect(
      () => {
        fn();
        counter.runs += 1;
      },
      { scheduler: (job) => queue.add(job) },
    );
    return counter;
  }

  it('hands out the raw catalogue and raw tiles, never proxies', () => {
    const app = reactiveRegister();
    app.products = app.products.slice(0, 100);
    assert.equal(isReactive(app.products), false);
    assert.equal(isReactive(app.filteredProducts), false);
    assert.equal(isReactive(app.visibleProducts[0]), false);
    // A tile's scope is itself reactive; the product in it stays raw.
    const scope = reactive({ product: app.visibleProducts[0] });
    assert.equal(isReactive(scope.product), false);
    app.addToCart(scope.product);
    assert.equal(isReactive(app.cart[0]), true, 'basket lines stay reactive for the sidebar');
  });

  it("redraws only the tapped product's badge, and the grid only when the view changes", () => {
    const app = reactiveRegister();
    const [first, second] = app.visibleProducts;
    const grid = countRuns(() => app.visibleProducts);
    const firstBadge = countRuns(() => app.stockLabel(first));
    const secondBadge = countRuns(() => app.stockLabel(second));

    for (const tap of [() => app.addToCart(first), () => app.updateQuantity(0, 1), () => app.updateQuantity(0, -1)]) {
      tap();
      flush();
    }
    assert.equal(app.stockLabel(first), '4 left');
    assert.deepEqual([grid.runs, firstBadge.runs, secondBadge.runs], [1, 4, 1]);

    app.search = 'product 1';
    flush();
    assert.equal(grid.runs, 2);
    app.showMoreProducts();
    app.active_category = 'All';
    flush();
    assert.deepEqual([grid.runs, secondBadge.runs], [3, 1]);
  });
});

describe('stock deduction after a sale', () => {
  it('floors the cached stock at 0, counts sold units and makes the cache the catalogue', () => {
    const cache = [
      product(1, { available_stock: 3 }),
      product(2, { available_stock: 10, sold: 4 }),
      product(3, { available_stock: 10 }),
    ];
    const { app, platform } = makeRegister({ cache });
    app.update_product_stock([
      { id: 1, quantity: 5 },
      { id: '2', quantity: '2' },
      { id: 99, quantity: 1 },
    ]);
    const stored = platform.storage.json('products');
    assert.deepEqual(
      stored.map((p) => [p.id, p.available_stock, p.sold]),
      [
        [1, 0, 5],
        [2, 8, 6],
        [3, 10, undefined],
      ],
    );
    assert.deepEqual(app.products, stored);
  });

  it('drops the reservations of the other open baskets', () => {
    const { app } = makeRegister({ cache: [product(1, { available_stock: 10 })] });
    app.addToCart(app.products[0]);
    app.addToCart(app.products[0]);
    app.create_cart();
    app.addToCart(app.products[0]);
    assert.equal(stockOf(app, 1), 7);
    app.update_product_stock([{ id: 1, quantity: 1 }]);
    assert.equal(stockOf(app, 1), 9);
    assert.equal(app.carts[0].items[0].quantity, 2, 'the other basket keeps its line');
  });

  it('fails before changing anything when the cache does not parse', () => {
    const { app, platform } = makeRegister({ cache: 'oops', products: [product(1, { available_stock: 3 })] });
    assert.throws(() => app.update_product_stock([{ id: 1, quantity: 1 }]));
    assert.equal(platform.storage.getItem('products'), 'oops');
    assert.equal(stockOf(app, 1), 3);
  });

  it('works from the catalogue in memory, without reservations, when nothing is cached', () => {
    const { app, platform } = makeRegister({ products: [product(1, { available_stock: 10 }), product(2)] });
    app.addToCart(app.products[0]);
    app.addToCart(app.products[0]);
    app.create_cart();
    app.addToCart(app.products[0]);
    app.update_product_stock([{ id: 1, quantity: 2 }]);
    assert.deepEqual(ids(app.products), [1, 2]);
    assert.equal(stockOf(app, 1), 8);
    assert.equal(app.products[0].sold, 2);
    assert.deepEqual(platform.storage.json('products'), app.products);
  });
});
