// A supermarket's catalogue in Chromium against the reference back office:
// 20,000 products named in Cyrillic and in Chinese are cached and come back
// after an offline restart, and a price changed at the back office reaches
// the terminal through a refresh that asks only for what changed.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BACKOFFICE } from '../tests/support/backoffice.js';
import { openPage, signIn, until, useRig } from './fixtures.js';
import { tileName } from './checkout-flow.js';

const run = promisify(execFile);
const COUNT = 20000;

// Half the products named in Cyrillic, half in Chinese, each name unique.
function catalogue() {
  return Array.from({ length: COUNT }, (_, i) => {
    const cyrillic = i % 2 === 0;
    return {
      code: `#INTL-${i + 1}`,
      name: cyrillic ? `Молоко Домик ${i + 1}` : `新鲜牛奶 第${i + 1}号`,
      category: cyrillic ? 'Молочные продукты' : '乳制品',
      sale_price: 100 + (i % 50),
      stock: 40,
    };
  });
}

async function importProducts(db, dir, rows, name) {
  const file = join(dir, `${name}.json`);
  await writeFile(file, JSON.stringify(rows));
  await run(BACKOFFICE, ['products', 'import', file, '--db', db], { maxBuffer: 1 << 24 });
}

describe('a large catalogue in any script', () => {
  // The back office's database is a file, so the command line can change it.
  const dir = mkdtempSync(join(tmpdir(), 'tarvik-e2e-catalogue-'));
  const db = join(dir, 'shop.db');
  const rig = useRig({ server: { db } });
  let page;
  let storage;

  before(async () => {
    storage = (await signIn(rig.server)).storage;
    await rig.context.route(
      (url) => url.origin !== rig.server.url,
      (route) => route.abort(),
    );
    // Imported by the command line into the running back office's database.
    await importProducts(db, dir, catalogue(), 'international');
  });

  after(async () => {
    await page?.close();
    await rm(dir, { recursive: true, force: true });
  });

  const tile = (name) => page.getByRole('region', { name: 'Products' }).getByRole('button', { name: tileName(name) });
  const app = (expression) =>
    page.evaluate((body) => {
      const component = window.Alpine.$data(document.querySelector('[x-data]'));
      return new Function('app', `return (${body});`)(component);
    }, expression);

  it('shows the grid of 20,000 Cyrillic and Chinese products after an offline restart', async () => {
    page = await openPage(rig, storage);
    await until(async () => assert.ok((await app('app.products.length')) >= COUNT), 60_000);
    await page.evaluate(() => window.Alpine.$data(document.querySelector('[x-data]')).whenCatalogueSaved());
    const loaded = await app('app.products.length');

    // A restart while the back office cannot be reached.
    const unreachable = (route) => route.abort('internetdisconnected');
    await page.route('**/api/v1/**', unreachable);
    try {
      await page.reload();
      await until(
        async () => assert.equal(await app('app.products.length'), loaded, 'every product came back'),
        30_000,
      );
      await until(async () => assert.notEqual(await app('app.catalogError'), '', 'the server was not reached'));
      // The grid draws one slice: the demo shop's products come first.
      await page.getByRole('button', { name: 'Молочные продукты', exact: true }).click();
      await tile('Молоко Домик 1').waitFor();
      await page.getByRole('button', { name: '乳制品', exact: true }).click();
      await tile('新鲜牛奶 第2号').waitFor();
      await page.getByRole('button', { name: 'All', exact: true }).click();

      // The search folds case in any script.
      await page.getByPlaceholder('Search product name or price...').fill('МОЛОКО ДОМИК 19999');
      await tile('Молоко Домик 19999').waitFor();
      await page.getByPlaceholder('Search product name or price...').fill('第20000号');
      await tile('新鲜牛奶 第20000号').waitFor();
      await page.getByPlaceholder('Search product name or price...').fill('');
    } finally {
      await page.unroute('**/api/v1/**', unreachable);
    }
  });

  it('delivers a price changed at the back office through a refresh of what changed', async () => {
    const changed = {
      code: '#INTL-3',
      name: 'Молоко Домик 3',
      category: 'Молочные продукты',
      sale_price: 777.5,
      stock: 40,
    };
    await importProducts(db, dir, [changed], 'price');
    const answers = [];
    page.on('response', (response) => {
      if (response.url().includes('/products/all')) answers.push(response);
    });
    await page.reload();
    await until(
      async () =>
        assert.equal(await app('app.findProduct(app.products.find((p) => p.uuid === "#INTL-3").id).sale_price'), 777.5),
      30_000,
    );
    assert.equal(answers.length, 1);
    assert.match(answers[0].url(), /[?&]since=\d+/);
    const body = await answers[0].json();
    assert.equal(body.delta, true);
    assert.deepEqual(
      body.data.map((product) => product.uuid),
      ['#INTL-3'],
    );
    await page.getByPlaceholder('Search product name or price...').fill('молоко домик 3');
    await until(async () => assert.match(await tile('Молоко Домик 3').getAttribute('aria-label'), /777\.5/));
  });
});
