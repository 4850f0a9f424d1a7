// A supermarket's catalogue on the register, a small and a large one, in
// Chromium and in the shell's own web view (WebKitGTK through WebDriver):
//   restart  navigation start to the grid drawn from the cache (polled every
//            20 ms once the page answers, so up to that much late)
//   saved    a cold start (nothing cached): navigation start to the whole
//            catalogue from the server written to the cache
//   refresh  100 products changed at the back office (by its command line):
//            the load asking for what changed, through the cache written
//   slice    the search alone: a new text to the grid's slice found (no drawing)
//   key      a search text set in the field to the grid drawn (the digits
//            draw 30 new tiles at every key in the large catalogue, and few
//            in the small one); then the same for each of the two texts apart
//   scan     a product code entered in the code field to the basket drawn
//   tap      a tile click to the basket drawn
//   pay      the pay button to the success overlay drawn (the sale posted)
//   memory   proportional set size of the engine's whole process tree with
//            the catalogue drawn (MB)
// Each engine runs the small catalogue, then the large one, each in a fresh
// browser or shell on a back office of its own; every timed figure is the
// median of its samples and the ratio large / small is printed beside it.
//
// Usage: TARVIK_BUILD_DIR=build node bench/catalogue/bench.mjs [SMALL] [LARGE] [chromium|shell|both]
// (the shell needs a display and a session bus: run.sh provides both)

import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { BUILD_DIR, buildE2ePage, launchChromium, startBackoffice } from '../../e2e/fixtures.js';
import { BACKOFFICE, signIn } from '../../tests/support/backoffice.js';
import { startSession } from '../../tests/shell/webdriver.js';
import { median } from '../register/report.mjs';

const run = promisify(execFile);
const sizes = [Number(process.argv[2] ?? 200), Number(process.argv[3] ?? 100000)];
const engines = (process.argv[4] ?? 'both') === 'both' ? ['chromium', 'shell'] : [process.argv[4]];
const ROUNDS = 3;
const CHANGED = 100;

// ---- In the page (each function is sent as its source) ----

function component() {
  const root = document.querySelector('[x-data]');
  return window.Alpine && root?._x_dataStack ? window.Alpine.$data(root) : null;
}

// When the grid holds tiles and the catalogue at least `count` products.
function gridReady(count) {
  const app = component();
  const template = document.querySelector('template[x-for^="product in visibleProducts"]');
  const tiles = template ? template.parentElement.children.length - 1 : 0;
  return app && tiles > 0 && app.products.length >= count ? performance.now() : null;
}

// The cache written after a cold start's load.
async function savedAfterLoad(count) {
  const app = component();
  while (!(app.products.length >= count && app.categories.length > 0)) await new Promise((r) => setTimeout(r, 5));
  await app.whenCatalogueSaved();
  return performance.now();
}

function forgetCatalogue() {
  indexedDB.deleteDatabase('tarvik-catalogue');
  return true;
}

async function timeAction(kind, arg) {
  const app = component();
  const drawn = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  if (kind === 'refresh') {
    const start = performance.now();
    await app.load_stock();
    await app.whenCatalogueSaved();
    await drawn();
    return performance.now() - start;
  }
  if (kind === 'pay') {
    app.openCheckout();
    await drawn();
    const start = performance.now();
    document.getElementById('submit-sale').click();
    const overlay = document.getElementById('success-overlay');
    while (overlay.style.display === 'none' || !app.showSuccess) await new Promise((r) => setTimeout(r, 1));
    await drawn();
    return performance.now() - start;
  }
  if (kind === 'slice') {
    // The search alone: the grid's slice found for a new text, not drawn.
    const before = app.search;
    const start = performance.now();
    app.search = arg;
    void app.visibleProducts;
    void app.hasMoreProducts;
    void app.noProductsFound;
    const time = performance.now() - start;
    app.search = before;
    return time;
  }
  const start = performance.now();
  if (kind === 'type') {
    const input = document.querySelector('input[placeholder^="Search product"]');
    input.value = arg;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  } else if (kind === 'scan') {
    const input = document.getElementById('barcode-input');
    input.value = arg;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  } else if (kind === 'tile') {
    document.querySelectorAll('template[x-for^="product in visibleProducts"] ~ *')[arg].click();
  }
  await drawn();
  return performance.now() - start;
}

// After a sale: the receipt dialog closed, ready for the next basket.
async function closeReceipt() {
  const app = component();
  while (app.showSuccess) await new Promise((r) => setTimeout(r, 20));
  app.showReceiptModal = false;
  return true;
}

// ---- Around the page ----

function processTree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i += 1) {
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  }
  return tree;
}

function treePssMb(root) {
  let kb = 0;
  for (const pid of processTree(root)) {
    try {
      kb += Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
  }
  return kb / 1024;
}

// The synthetic products' fields as the back office makes them (--products),
// with prices moved by `round` so that each refresh changes them again.
function changedRows(count, round) {
  const step = Math.max(1, Math.floor(count / CHANGED));
  const rows = [];
  for (let i = 1; i <= count && rows.length < CHANGED; i += step) {
    const n = String(i);
    rows.push({
      code: `#S${n}`,
      name: `Synthetic product ${n}`,
      sub_title: `Benchmark line ${n}`,
      category: `Category ${(i % 12) + 1}`,
      sale_price: 100 + ((i * 37) % 9900) + (i % 4) * 0.25 + round + 1,
      stock: (i * 13) % 500,
      barcode: `20${n.padStart(11, '0')}`,
    });
  }
  return rows;
}

// Product codes to scan: spread over the catalogue, none out of stock.
function scanCodes(count) {
  const codes = [];
  for (let k = 1; codes.length < 5; k += 1) {
    const i = Math.max(1, Math.floor((count * k) / 6) + 1);
    if ((i * 13) % 500 !== 0) codes.push(`S${i}`);
  }
  return codes;
}

// The process started with `arg` on its command line whose parent was not.
function processWithArg(arg) {
  const matching = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').includes(arg)) continue;
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      matching.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  for (const [pid, parent] of matching) if (!matching.has(parent)) return pid;
  return null;
}

// Page functions find the register component through this.
const PRELUDE = `const component = ${component};`;

// A driver over one engine with one page: `run(fn, ...args)` runs a page
// function, `reload()` restarts the page, `pid` is the engine's process.
async function chromiumDriver(url) {
  const browser = await launchChromium();
  const page = await browser.context.newPage();
  await page.goto(url);
  return {
    pid: processWithArg(`--user-data-dir=${browser.profile}`),
    page,
    run: (fn, ...args) => page.evaluate(`(() => { ${PRELUDE} return (${fn})(...${JSON.stringify(args)}); })()`),
    reload: () => page.reload({ waitUntil: 'commit' }),
    seed: (entries) =>
      page.evaluate((seed) => {
        localStorage.clear();
        for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
      }, entries),
    close: () => browser.close(),
  };
}

async function shellDriver(root) {
  const session = await startSession({
    binary: join(BUILD_DIR, 'tarvik-pos-automation'),
    env: {
      XDG_DATA_HOME: join(root, 'data'),
      XDG_CACHE_HOME: join(root, 'cache'),
      MESA_SHADER_CACHE_DISABLE: 'true',
    },
  });
  await session.waitForPage();
  const url = await session.url();
  return {
    pid: session.shellPid,
    run: (fn, ...args) => session.evaluate(`${PRELUDE} return (${fn})(...args);`, ...args),
    reload: () => session.navigate(url),
    seed: (entries) =>
      session.execute(
        'localStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);',
        entries,
      ),
    close: () => session.quit(),
  };
}

async function waitGrid(driver, count) {
  const deadline = Date.now() + 180000;
  for (;;) {
    const at = await driver.run(gridReady, count).catch(() => null);
    if (at !== null) return at;
    if (Date.now() > deadline) throw new Error('the grid was not drawn within 180 s');
    await sleep(20);
  }
}

async function measure(engine, size) {
  const dir = mkdtempSync(join(tmpdir(), 'tarvik-bench-catalogue-'));
  const db = join(dir, 'shop.db');
  // The shell's page reaches the back office at its compiled-in address.
  const apiBase = new URL(readFileSync(join(BUILD_DIR, 'page-api-base.txt'), 'utf8').trim());
  const listen = engine === 'shell' ? `${apiBase.hostname}:${apiBase.port || 80}` : '127.0.0.1:0';
  const server = await startBackoffice({ testHooks: false, products: size, db, listen, page: engine === 'chromium' });
  const samples = {
    restart: [],
    saved: [],
    refresh: [],
    slice: [],
    key: [],
    keyText: [],
    keyDigits: [],
    scan: [],
    tap: [],
    pay: [],
    memory: [],
  };
  let driver;
  try {
    const count = server.productCount;
    const { storage } = await signIn(server);
    driver = engine === 'chromium' ? await chromiumDriver(server.url) : await shellDriver(dir);
    await driver.seed(storage);
    for (let round = 0; round < ROUNDS; round += 1) {
      // A cold start, then a restart from the cache.
      await driver.run(forgetCatalogue);
      await driver.reload();
      await waitGrid(driver, count);
      samples.saved.push(await driver.run(savedAfterLoad, count));
      await sleep(500);
      await driver.reload();
      samples.restart.push(await waitGrid(driver, count));
      await driver.run(savedAfterLoad, count);
      await sleep(1500);
      samples.memory.push(treePssMb(driver.pid));

      const file = join(dir, `changes-${round}.json`);
      writeFileSync(file, JSON.stringify(changedRows(size, round)));
      await run(BACKOFFICE, ['products', 'import', file, '--db', db]);
      samples.refresh.push(await driver.run(timeAction, 'refresh'));
      await sleep(300);

      for (const query of ['product 1', '735']) {
        for (let end = 1; end <= query.length; end += 1) {
          samples.slice.push(await driver.run(timeAction, 'slice', query.slice(0, end)));
          await sleep(50);
          const key = await driver.run(timeAction, 'type', query.slice(0, end));
          samples.key.push(key);
          samples[query === '735' ? 'keyDigits' : 'keyText'].push(key);
          await sleep(150);
        }
      }
      await driver.run(timeAction, 'type', '');
      await sleep(300);
      for (const code of scanCodes(size)) {
        samples.scan.push(await driver.run(timeAction, 'scan', code));
        await sleep(150);
      }
      for (let i = 0; i < 6; i += 1) {
        samples.tap.push(await driver.run(timeAction, 'tile', i % 3));
        await sleep(150);
      }
      for (let sale = 0; sale < 4; sale += 1) {
        if (sale > 0) await driver.run(timeAction, 'tile', 0);
        samples.pay.push(await driver.run(timeAction, 'pay'));
        await driver.run(closeReceipt);
        await sleep(300);
      }
    }
    return { products: count, samples };
  } finally {
    await driver?.close().catch(() => {});
    await server.stop();
    rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  }
}

const ROWS = [
  ['restart, grid from cache, ms', 'restart'],
  ['cold start to cache written, ms', 'saved'],
  [`refresh of ${CHANGED} changed, ms`, 'refresh'],
  ['search alone (grid slice), ms', 'slice'],
  ['search keystroke to grid, ms', 'key'],
  ['  of "product 1", ms', 'keyText'],
  ['  of "735", ms', 'keyDigits'],
  ['code scan to basket, ms', 'scan'],
  ['tile tap to basket, ms', 'tap'],
  ['pay to success overlay, ms', 'pay'],
  ['process tree memory, MB', 'memory'],
];

function print(engine, [a, b]) {
  const pad = (text, width) => String(text).padStart(width);
  const figure = (value) => value.toFixed(value < 10 ? 2 : 1);
  console.log(`\n${engine}: ${ROUNDS} rounds per catalogue; medians`);
  console.log(`${'figure'.padEnd(34)}${pad(a.products, 10)}${pad(b.products, 10)}${pad('ratio', 8)}${pad('n', 5)}`);
  for (const [label, key] of ROWS) {
    const [x, y] = [median(a.samples[key]), median(b.samples[key])];
    console.log(
      `${label.padEnd(34)}${pad(figure(x), 10)}${pad(figure(y), 10)}${pad((y / x).toFixed(2), 8)}${pad(a.samples[key].length, 5)}`,
    );
  }
}

await buildE2ePage();
for (const engine of engines) {
  const results = [];
  for (const size of sizes) results.push(await measure(engine, size));
  print(engine === 'shell' ? "the shell's web view (WebKitGTK)" : 'Chromium', results);
}
