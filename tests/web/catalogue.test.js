import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
// The reactivity system the framework bundles (the same release it pins).
import { reactive, effect, isReactive } from '@vue/reactivity';
import { IDBFactory, IDBObjectStore } from 'fake-indexeddb';
import {
  GRID_PAGE_SIZE,
  LOAD_ERROR_TEXT,
  NOT_SAVED_TEXT,
  NOT_SAVED_TITLE,
  REFRESH_MS,
  productMatches,
  normalizeQuery,
} from '../../web/script/catalogue.js';
import { createCatalogueCache } from '../../web/script/catalogue-cache.js';
import { cachedCatalogue, makeRegister, fakeSession, product, stockOf, toastTexts } from './register-fixture.js';

const ids = (list) => list.map((p) => p.id);

// A catalogue server: each call to getProducts takes the next answer and
// records the version it was asked with.
function answering(...answers) {
  const asked = [];
  const getProducts = async (since) => {
    asked.push(since);
    const answer = answers.shift();
    if (answer instanceof Error) throw answer;
    return typeof answer === 'function' ? answer() : answer;
  };
  return { session: fakeSession({ getProducts }), asked };
}

const cachedIds = async (app, platform) => ids((await cachedCatalogue(app, platform))?.products ?? []);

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
      const { session } = answering(answer);
      const { app, platform } = makeRegister({ cache: [product(9)], session });
      app.catalogError = 'old error';
      await app.load_stock();
      assert.deepEqual(ids(app.products), expected);
      assert.deepEqual(await cachedIds(app, platform), expected);
      assert.equal(app.catalogError, error);
    });
  }

  it('keeps what the baskets hold across a load, and caches the figures the server sent', async () => {
    let answer;
    const session = fakeSession({ getProducts: () => new Promise((resolve) => (answer = resolve)) });
    const { app, platform } = makeRegister({ cache: [product(1, { available_stock: 4 })], session });
    const loading = app.load_stock();
    while (!answer) await new Promise((resolve) => setImmediate(resolve));
    app.addToCart(app.products[0]);
    assert.equal(stockOf(app, 1), 3);
    answer({ success: true, data: [product(1, { available_stock: 6 })], version: 3 });
    await loading;
    assert.equal(stockOf(app, 1), 5);
    assert.equal((await cachedCatalogue(app, platform)).products[0].available_stock, 6);
    app.removeFromCart(0);
    assert.equal(stockOf(app, 1), 6, 'the unit goes back once');
  });

  it('keeps the catalogue in memory when nothing is cached, and empties it when the old cache does not parse', async () => {
    const { app } = makeRegister({ products: [product(1)] });
    await app.load_stock();
    assert.deepEqual(ids(app.products), [1]);

    const broken = makeRegister({ cache: '{not json' });
    await broken.restored;
    await broken.app.load_stock();
    assert.deepEqual(broken.app.products, []);
    assert.deepEqual(broken.app.categories, ['All']);
    assert.equal(broken.platform.storage.getItem('products'), null);
  });

  it('stores names in any script as they are', async () => {
    const served = [
      product(1, { name: 'Café au lait ☕', emoji: '🍎', sub_title: 'Crème €5', description: '"quoted" \\ 𝄞' }),
      product(2, { name: 'Молоко 3,2 %', category: 'Молочные' }),
      product(3, { name: '新鲜牛奶', category: '乳制品' }),
    ];
    const { session } = answering({ success: true, data: served, version: 1 });
    const { app, platform } = makeRegister({ session });
    await app.load_stock();
    assert.deepEqual((await cachedCatalogue(app, platform)).products, served);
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

describe('catalogue cache and refresh', () => {
  it('moves an older local-storage cache into IndexedDB once, drawing it at once', async () => {
    const { app, platform, restored } = makeRegister({ cache: [product(1), product(2)] });
    assert.deepEqual(ids(app.products), [1, 2], 'drawn before anything is read');
    await restored;
    assert.equal(platform.storage.getItem('products'), null);
    assert.deepEqual(await cachedCatalogue(app, platform), { products: app.products, version: null });

    const restarted = makeRegister({ platform: { indexedDB: platform.indexedDB } });
    assert.deepEqual(restarted.app.products, []);
    await restarted.restored;
    assert.deepEqual(ids(restarted.app.products), [1, 2]);
  });

  it('asks for what changed since its version and applies changes and removals where they stand', async () => {
    const { session, asked } = answering(
      { success: true, data: [product(3), product(1), product(2)], version: 5 },
      { success: true, data: [product(1, { sale_price: 20 }), product(4)], version: 7, delta: true, removed: [2, 99] },
      { success: true, data: [], version: 7, delta: true, removed: [] },
    );
    const { app, platform } = makeRegister({ session });
    await app.load_stock();
    await app.load_stock();
    assert.deepEqual(ids(app.products), [3, 1, 4]);
    assert.equal(app.findProduct(1).sale_price, 20);
    assert.equal(app.findProduct(2), undefined);
    await app.load_stock();
    assert.deepEqual(asked, [undefined, 5, 7]);

    const cached = await cachedCatalogue(app, platform);
    assert.deepEqual([ids(cached.products), cached.version], [[3, 1, 4], 7]);
    const restarted = makeRegister({ platform: { indexedDB: platform.indexedDB }, session: answering().session });
    await restarted.restored;
    assert.deepEqual(restarted.app.products, app.products, 'an offline restart starts from the refreshed catalogue');
  });

  it('takes an answer without delta as the whole catalogue, and asks for the whole after activation', async () => {
    const { session, asked } = answering(
      { success: true, data: [product(1), product(2)], version: 5 },
      { success: true, data: [product(8)] },
      { success: true, data: [product(9)], version: 2 },
      { success: true, data: [product(10)], version: 3 },
    );
    const { app, platform } = makeRegister({ session });
    await app.load_stock();
    await app.load_stock();
    assert.deepEqual(ids(app.products), [8], 'a server that ignores since sends it all');
    await app.load_stock();
    await app.load_stock({ whole: true });
    assert.deepEqual(asked, [undefined, 5, undefined, undefined]);
    assert.deepEqual(await cachedIds(app, platform), [10]);
  });

  it('runs loads one at a time, each from the version the one before left', async () => {
    const { session, asked } = answering(
      { success: true, data: [product(1)], version: 1 },
      { success: true, data: [product(2)], version: 2, delta: true, removed: [] },
    );
    const { app } = makeRegister({ session });
    await Promise.all([app.load_stock(), app.load_stock()]);
    assert.deepEqual(asked, [undefined, 1]);
    assert.deepEqual(ids(app.products), [1, 2]);
  });

  it('refreshes every five minutes while online', async () => {
    const { session, asked } = answering(
      { success: true, data: [product(1)], version: 1 },
      { success: true, data: [], version: 1, delta: true, removed: [] },
    );
    const { app, platform } = makeRegister({ session });
    app.isOnlineMode = true;
    app.startCatalogueRefresh();
    platform.timers.advance(REFRESH_MS - 1);
    await app.load_stock();
    assert.deepEqual(asked, [undefined], 'only the load awaited here');
    platform.timers.advance(1);
    await app.load_stock();
    assert.deepEqual(asked, [undefined, 1, 1]);
    app.isOnlineMode = false;
    platform.timers.advance(REFRESH_MS);
    await app.load_stock();
    assert.equal(asked.length, 4, 'none timed while offline');
  });

  it('says once that the catalogue is not saved, keeps selling, and writes it all at the next load', async () => {
    let refusing = true;
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (...args) {
      if (refusing) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return put.apply(this, args);
    };
    try {
      const { session } = answering(
        { success: true, data: [product(1, { available_stock: 5 }), product(2)], version: 1 },
        { success: true, data: [product(3)], version: 2, delta: true, removed: [] },
        { success: true, data: [product(2, { sale_price: 7 })], version: 3, delta: true, removed: [] },
        { success: true, data: [product(4)], version: 4, delta: true, removed: [] },
      );
      const { app, platform } = makeRegister({ cache: [product(9)], session });
      await app.load_stock();
      await app.whenCatalogueSaved();
      assert.deepEqual(ids(app.products), [1, 2], 'the register sells from the fresh catalogue');
      app.addToCart(app.products[0]);
      app.update_product_stock([{ id: 1, quantity: 1 }]);
      await app.load_stock();
      await app.whenCatalogueSaved();
      assert.deepEqual(toastTexts(app), [['warning', NOT_SAVED_TITLE, NOT_SAVED_TEXT]], 'told once');
      assert.equal(platform.storage.getItem('products'), JSON.stringify([product(9)]), 'the older cache stays');

      refusing = false;
      await app.load_stock();
      const cached = await cachedCatalogue(app, platform);
      assert.deepEqual(ids(cached.products), [1, 2, 3]);
      assert.deepEqual([cached.products[0].available_stock, cached.products[1].sale_price, cached.version], [4, 7, 3]);
      assert.equal(platform.storage.getItem('products'), null, 'local storage is freed once it is moved');

      refusing = true;
      await app.load_stock();
      await app.whenCatalogueSaved();
      assert.equal(toastTexts(app).length, 2, 'told again after it had been saved');
    } finally {
      IDBObjectStore.prototype.put = put;
    }
  });
});

describe('whole writes put in chunks', () => {
  // Two records a chunk, one chunk ahead: every chunk after the first is put
  // from the answer to the one before, a turn of the event loop later.
  const paced = (indexedDB) => createCatalogueCache({ indexedDB, putChunk: 2, putsAhead: 1 });
  const served = [5, 3, 8, 1, 9, 2, 7].map((id) => product(id, { available_stock: 10, sold: 1 }));

  it('writes every product in the catalogue order, each as it was when the write began', async () => {
    const indexedDB = new IDBFactory();
    const list = structuredClone(served);
    const writing = paced(indexedDB).replace(list, 6);
    // A basket takes a unit and a sale is booked while the later chunks wait.
    list[6].available_stock = 9;
    list[5].sold = 2;
    assert.equal(await writing, true);
    const cached = await createCatalogueCache({ indexedDB }).read();
    assert.deepEqual(cached, { products: served, version: 6 });
  });

  it('keeps the cache as it was when a put in a later chunk is refused', async () => {
    const indexedDB = new IDBFactory();
    assert.equal(await paced(indexedDB).replace([product(1), product(2)], 1), true);
    const put = IDBObjectStore.prototype.put;
    let calls = 0;
    IDBObjectStore.prototype.put = function (...args) {
      calls += 1;
      if (calls === 5) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return put.apply(this, args);
    };
    try {
      assert.equal(await paced(indexedDB).replace(structuredClone(served), 2), false);
    } finally {
      IDBObjectStore.prototype.put = put;
    }
    assert.ok(calls >= 5, 'refused in the third chunk');
    assert.deepEqual(await createCatalogueCache({ indexedDB }).read(), {
      products: [product(1), product(2)],
      version: 1,
    });
  });
});

describe('search folding', () => {
  const cases = [
    ['cafe', 'Café au lait', true],
    ['CAFÉ', 'cafe noir', true],
    ['cafe', 'ｃａｆｅ', true],
    ['молоко', 'Молоко 3,2 %', true],
    ['МОЛОКО', 'свежее молоко', true],
    ['елка', 'Ёлка', true],
    ['牛奶', '新鲜牛奶', true],
    ['strasse', 'Straßenkarte', true],
    ['σοφια', 'ΣΟΦΊΑ', true],
    ['crème', 'Creme brulee', true],
    ['cafe', 'Cake', false],
    ['молоко', 'Кефир', false],
  ];
  for (const [query, name, found] of cases) {
    it(`${found ? 'finds' : 'does not find'} ${name} by ${query}`, () => {
      assert.equal(productMatches(product(1, { name }), normalizeQuery(query)), found);
      const { app } = makeRegister({ products: [product(1, { name }), product(2, { name: 'Other' })] });
      app.search = query;
      assert.deepEqual(ids(app.filteredProducts), found ? [1] : []);
    });
  }

  it('finds a product by any part of its name, its code or its barcode as before', () => {
    const { app } = makeRegister({
      products: [product(1, { name: 'Pâte à tartiner', uuid: '#PÂTE-1', barcode: '4006381333931' })],
    });
    for (const query of ['tartiner', 'a tar', 'pate-1', '63813']) {
      app.search = query;
      assert.deepEqual(ids(app.filteredProducts), [1], query);
    }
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

  it('draws the first matches, and knows whether there are more, before finding them all', () => {
    const names = Array.from({ length: 200 }, (_, i) => product(i + 1, { name: `Item ${i + 1}`, sale_price: i }));
    for (const [category, search] of [
      ['All', '1'],
      ['All', 'item 1'],
      ['All', 'item 19'],
      ['All', 'item 199'],
      ['Even', 'item'],
      ['All', 'nothing'],
      ['All', ''],
    ]) {
      // A fresh register per step, so the grid is drawn before anything
      // asked for every match.
      const { app } = makeRegister({
        products: names.map((p) => ({ ...p, category: p.id % 2 ? 'Odd' : 'Even' })),
      });
      app.active_category = category;
      app.search = search;
      const visible = ids(app.visibleProducts);
      const more = app.hasMoreProducts;
      const none = app.noProductsFound;
      const all = ids(app.filteredProducts);
      const what = `${category} / ${search}`;
      assert.deepEqual(visible, all.slice(0, GRID_PAGE_SIZE), what);
      assert.equal(more, all.length > GRID_PAGE_SIZE, what);
      assert.equal(none, all.length === 0, what);
      while (app.hasMoreProducts) app.showMoreProducts();
      assert.deepEqual(ids(app.visibleProducts), all, what);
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
  it('floors the cached stock at 0, counts sold units and caches the catalogue as it is in memory', async () => {
    const cache = [
      product(1, { available_stock: 3 }),
      product(2, { available_stock: 10, sold: 4 }),
      product(3, { available_stock: 10 }),
    ];
    const { app, platform, restored } = makeRegister({ cache });
    await restored;
    app.update_product_stock([
      { id: 1, quantity: 5 },
      { id: '2', quantity: '2' },
      { id: 99, quantity: 1 },
    ]);
    const stored = (await cachedCatalogue(app, platform)).products;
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

  it('writes only the products sold, never the whole cache, once the sale is past', async () => {
    const { app, platform, restored } = makeRegister({ cache: [product(1), product(2)] });
    await restored;
    // A record the cache holds differently from memory shows whether a sale rewrites it.
    await createCatalogueCache({ indexedDB: platform.indexedDB }).put([product(2, { name: 'Cached only' })]);
    app.update_product_stock([{ id: 1, quantity: 1 }]);
    const reader = createCatalogueCache({ indexedDB: platform.indexedDB });
    const stockIn = async () => (await reader.read()).products.map((p) => [p.name, p.available_stock]);
    assert.deepEqual(await stockIn(), [
      ['Product 1', 10],
      ['Cached only', 10],
    ]);
    // Written once the sale's post and overlay are past.
    platform.timers.advance(1500);
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.deepEqual(await stockIn(), [
      ['Product 1', 9],
      ['Cached only', 10],
    ]);
  });

  it('works from the catalogue in memory, without reservations, when nothing is cached', () => {
    const { app } = makeRegister({ products: [product(1, { available_stock: 10 }), product(2)] });
    app.addToCart(app.products[0]);
    app.addToCart(app.products[0]);
    app.create_cart();
    app.addToCart(app.products[0]);
    app.update_product_stock([{ id: 1, quantity: 2 }]);
    assert.deepEqual(ids(app.products), [1, 2]);
    assert.equal(stockOf(app, 1), 8);
    assert.equal(app.products[0].sold, 2);
  });

  it('puts stock back for a refund, fractions included, and leaves what baskets hold', async () => {
    const { app, platform, restored } = makeRegister({
      cache: [product(1, { available_stock: 2.25, sold: 1.5 }), product(2, { available_stock: 4 })],
    });
    await restored;
    app.addToCart(app.findProduct(2));
    app.applyStockChanges([
      { id: 1, quantity: -0.75 },
      { id: 2, quantity: -1 },
    ]);
    assert.deepEqual([stockOf(app, 1), app.findProduct(1).sold], [3, 0.75]);
    assert.equal(stockOf(app, 2), 4, '5 back in stock, 1 still in the basket');
    const stored = (await cachedCatalogue(app, platform)).products;
    assert.deepEqual(
      stored.map((p) => p.available_stock),
      [3, 5],
    );
    app.applyStockChanges([{ id: 1, quantity: 0.1 }]);
    app.applyStockChanges([{ id: 1, quantity: 0.2 }]);
    assert.equal(stockOf(app, 1), 2.7);
  });
});
