import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeTimers } from './fakes.js';
import { deferred, fakeAdminApi, ok, refused, settle } from './admin-fakes.js';
import { pageNumbers, SEARCH_DELAY_MS } from '../../backoffice/page/script/paged-list.js';
import { createProductsScreen, productBody } from '../../backoffice/page/script/products.js';
import { createDownload, SESSION_ENDED_DOWNLOAD } from '../../backoffice/page/script/saved-file.js';

const product = (id, extra = {}) => ({ id, code: `#P${id}`, name: `Item ${id}`, sale_price: 1.5, stock: 3, ...extra });
const queryOf = (path) => Object.fromEntries(new URL(path, 'http://x').searchParams);

// The export's download goes through the raw client (it throws on a
// refusal); `downloads` answers each in turn: a function of the progress
// callback, returning the file or throwing.
function screenWith(handler, downloads = []) {
  const api = fakeAdminApi(handler);
  const timers = new FakeTimers();
  const focused = [];
  const raw = {
    async download(path, { query, fallbackName, onProgress }) {
      api.calls.push({ method: 'DOWNLOAD', path, query });
      const next = downloads.shift();
      if (next) return next(onProgress, fallbackName);
      onProgress(5, null);
      return { blob: 'code\n', name: fallbackName, bytes: 5 };
    },
  };
  const platform = { fileUrl: (blob) => `blob:${blob}`, forgetFileUrl: () => {}, focus: (id) => focused.push(id) };
  const exports = createDownload({ api: raw, platform }, { saveId: 'products-export-save', preparing: 'Preparing…' });
  const screen = createProductsScreen({ api, timers, exports });
  return { api, timers, screen, list: screen.list, focused };
}

describe('products list', () => {
  it('asks the back office for one page at a time and offers page numbers around the current one', async () => {
    const { api, list } = screenWith(({ path }) => {
      const { offset, limit } = queryOf(path);
      return ok({ items: [product(Number(offset) + 1)], total: 100000, offset: Number(offset), limit: Number(limit) });
    });
    await list.load(0);
    await list.goTo(1999);
    assert.deepEqual(queryOf(api.calls.at(-1).path), { offset: '99950', limit: '50' });
    assert.equal(list.page, 1999);
    assert.equal(list.pageCount, 2000);
    await list.goTo(5000);
    assert.equal(list.page, 1999, 'past the end goes to the last page');
    assert.deepEqual(pageNumbers(0, 2000), [0, 1, 2, null, 1999]);
    assert.deepEqual(pageNumbers(5, 2000), [0, null, 3, 4, 5, 6, 7, null, 1999]);
    assert.deepEqual(pageNumbers(3, 7), [0, 1, 2, 3, 4, 5, 6], 'a gap of one page is shown as that page');
    assert.deepEqual(pageNumbers(0, 1), [0]);
  });

  it('searches once typing pauses, from the first page', async () => {
    const { api, timers, list } = screenWith(() => ok({ items: [], total: 0 }));
    await list.goTo(0);
    const before = api.calls.length;
    for (const text of ['m', 'mi', 'mil', 'milk']) {
      list.search(text);
      timers.advance(SEARCH_DELAY_MS - 1);
    }
    assert.equal(api.calls.length, before, 'nothing is asked while typing goes on');
    timers.advance(1);
    await settle();
    assert.equal(api.calls.length, before + 1);
    assert.deepEqual(queryOf(api.calls.at(-1).path), { q: 'milk', offset: '0', limit: '50' });
  });

  it('says where the count of a short search stopped, and counts the next search afresh', async () => {
    const { list } = screenWith(({ path }) => {
      const { q } = queryOf(path);
      const items = Array.from({ length: 50 }, (_, i) => product(i + 1));
      return ok(q === 'a' ? { items, total: 1000, total_capped: true } : { items, total: 120 });
    });
    list.query = 'a';
    await list.load(0);
    assert.equal(list.rangeText, '1–50 of more than 1000');
    assert.equal(list.pageCount, 20);
    list.query = 'apple';
    await list.load(0);
    assert.equal(list.rangeText, '1–50 of 120');
  });

  it('never lets an earlier, slower answer overwrite the latest search', async () => {
    const answers = new Map([
      ['ap', deferred()],
      ['apple', deferred()],
    ]);
    const { list } = screenWith(({ path }) => answers.get(queryOf(path).q).promise);
    list.query = 'ap';
    const slow = list.searchNow();
    list.query = 'apple';
    const quick = list.searchNow();
    answers.get('apple').resolve(ok({ items: [product(1, { name: 'Apple' })], total: 1 }));
    await quick;
    answers.get('ap').resolve(ok({ items: [product(2), product(3)], total: 2 }));
    await slow;
    assert.deepEqual(
      list.items.map((item) => item.name),
      ['Apple'],
    );
    assert.equal(list.total, 1);
    assert.equal(list.loading, false);
  });

  it('keeps the rows on screen when a page cannot be loaded, and says why', async () => {
    let fail = false;
    const { list } = screenWith(() =>
      fail ? refused(0, 'Network request failed') : ok({ items: [product(1)], total: 1 }),
    );
    await list.load(0);
    fail = true;
    await list.reload();
    assert.equal(list.items.length, 1);
    assert.equal(list.error, 'Network request failed');
  });

  it('steps back when the page it is on has emptied', async () => {
    const { list } = screenWith(({ path }) => {
      const { offset } = queryOf(path);
      return ok({ items: Number(offset) >= 50 ? [] : [product(1)], total: 50 });
    });
    await list.load(1);
    assert.equal(list.page, 0);
    assert.equal(list.items.length, 1);
  });
});

describe('product form', () => {
  it('sends prices and stock as exact text and empty optional fields as null', () => {
    assert.deepEqual(
      productBody({
        code: ' A1 ',
        name: 'Flour',
        sale_price: '0,10',
        stock: '2.250',
        barcode: '',
        category: ' Baking ',
        unit: 'kg',
      }),
      { code: 'A1', name: 'Flour', sale_price: '0.10', stock: '2.250', barcode: null, category: 'Baking', unit: 'kg' },
    );
  });

  it('shows its own checks at the fields without asking the server', async () => {
    const { api, screen } = screenWith(() => ok());
    screen.add();
    Object.assign(screen.editing.fields, {
      code: '',
      name: 'Tea',
      sale_price: '1.999',
      stock: '1.5',
      low_stock: '-1',
      unit: 'piece',
    });
    await screen.save();
    assert.deepEqual(Object.keys(screen.editing.errors).sort(), ['code', 'low_stock', 'sale_price', 'stock']);
    assert.equal(api.calls.length, 0);
  });

  it('edits a product in place, leaving the stock the registers sell from alone, and shows refusals at the fields', async () => {
    let answer = refused(422, 'The given data was invalid.', { sale_price: ['sale_price is negative'] });
    const { api, screen } = screenWith(({ method }) => (method === 'PUT' ? answer : ok({ items: [], total: 0 })));
    screen.edit(product(7, { sale_price: 2, unit: null, barcode: '400' }));
    assert.equal(screen.editing.fields.sale_price, '2.00');
    assert.equal(screen.editing.fields.unit, 'piece');
    screen.editing.fields.name = 'Item 7 (';
    assert.equal(screen.formTitle, 'Edit Item 7', 'the heading keeps the name it had');
    screen.editing.fields.name = 'Item 7';
    screen.editing.fields.sale_price = '2.40';
    await screen.save();
    assert.deepEqual(api.calls[0], {
      method: 'PUT',
      path: '/products/7',
      body: {
        code: '#P7',
        name: 'Item 7',
        sale_price: '2.40',
        barcode: '400',
        category: null,
        unit: 'piece',
      },
    });
    assert.equal(screen.editing.errors.sale_price, 'sale_price is negative');
    screen.editing.fields.stock = '10';
    screen.editing.fields.low_stock = '4';
    await screen.save();
    assert.equal(api.calls.at(-1).body.stock, '10', 'a stock the owner typed is sent');
    assert.equal(api.calls.at(-1).body.low_stock, '4');
    screen.edit(product(8, { low_stock: 5 }));
    screen.editing.fields.low_stock = '';
    await screen.save();
    assert.equal(api.calls.at(-1).body.low_stock, null, 'emptied, the mark is cleared');
    screen.edit(product(7));
    answer = ok({ product: product(7) });
    await screen.save();
    assert.equal(screen.editing, null);
    assert.equal(api.calls.at(-1).method, 'GET', 'the list is read again after a save');
  });

  it('disables and enables through their own requests and lists disabled products on request', async () => {
    const { api, screen } = screenWith(() => ok({ items: [], total: 0 }));
    await screen.setDisabled(product(4), true);
    await screen.setDisabled(product(4), false);
    await screen.showDisabled(true);
    assert.deepEqual(
      api.calls.filter((call) => call.method === 'POST').map((call) => call.path),
      ['/products/4/disable', '/products/4/enable'],
    );
    assert.equal(queryOf(api.calls.at(-1).path).include_disabled, '1');
  });

  it('exports through a Save link, one at a time, saying "Preparing…" until the bytes come', async () => {
    const held = deferred();
    let progressWhileHeld = '';
    const { api, screen, focused } = screenWith(
      () => ok(),
      [
        async (onProgress, name) => {
          progressWhileHeld = screen.exports.progress;
          await held.promise;
          onProgress(2048, 4096);
          return { blob: '[]', name, bytes: 4096 };
        },
      ],
    );
    const first = screen.exportFile('json');
    const second = screen.exportFile('csv');
    await settle();
    assert.equal(progressWhileHeld, 'Preparing…');
    assert.equal(screen.exports.working, true, 'the buttons stay off while the file is made');
    held.resolve();
    await Promise.all([first, second]);
    assert.deepEqual(api.calls, [{ method: 'DOWNLOAD', path: '/products/export', query: { format: 'json' } }]);
    assert.deepEqual(
      [screen.exports.file.url, screen.exports.file.label, screen.exports.done],
      ['blob:[]', 'Save products.json', 'products.json is ready (4.0 KB).'],
    );
    assert.deepEqual(focused, ['products-export-save'], 'the keyboard lands on the Save link');
    assert.equal(screen.exports.working, false);
    assert.equal(screen.exports.progress, '');
  });

  it('says why an export failed and offers no file', async () => {
    const refusal = (status, message) => async () => {
      throw Object.assign(new Error(message), { status });
    };
    for (const [status, message, shown] of [
      [401, 'Please sign in again.', SESSION_ENDED_DOWNLOAD],
      [0, 'The back office cannot be reached. Check the connection and try again.', /cannot be reached/],
      [500, 'The back office could not answer. Try again in a moment.', /could not answer/],
    ]) {
      const { screen } = screenWith(
        () => ok(),
        [async () => ({ blob: 'x', name: 'products.csv', bytes: 1 }), refusal(status, message)],
      );
      await screen.exportFile('csv');
      assert.equal(screen.exports.file.ready, true);
      await screen.exportFile('csv');
      if (shown instanceof RegExp) assert.match(screen.exports.error, shown, `status ${status}`);
      else assert.equal(screen.exports.error, shown, `status ${status}`);
      assert.equal(screen.exports.file.ready, false, 'the file of before is not offered as this one');
      assert.equal(screen.exports.done, '');
      assert.equal(screen.exports.working, false);
    }
  });
});
