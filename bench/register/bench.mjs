// Register screen timings in Chromium against the reference back office,
// seeded with a small and a large catalogue:
//   load   navigation start to the product grid painted with the catalogue
//          from the server (first start, nothing cached) and from the cache
//          (a restart: the cached grid before the server answers)
//   filter the filter computation alone for a new search text (no drawing)
//   same   a key press in the search field to the grid painted, for text
//          that draws the whole first slice of tiles at both sizes (the
//          figure to compare: like with like; the first round warms up)
//   key    a key press in the search field to the grid painted, for text
//          that draws fewer tiles in the small catalogue
//   cat    a category button click to the grid painted
//   tap    a tile click to the basket painted
//   qty    a basket line's "+" click to the basket painted
// Every figure is a median over the events of five rounds that alternate
// between the two catalogues; the ratio large / small is the figure that
// matters (the goal is at most 3 for keystrokes and taps). The grid draws
// at most one slice of tiles, so a search that fills fewer tiles in the
// small catalogue draws less there: the filter figure shows the part the
// catalogue's size itself adds.
//
// Usage: TARVIK_BUILD_DIR=build node bench/register/bench.mjs [SMALL] [LARGE]

import { startSeededBackoffice, buildE2ePage, launchChromium, signIn } from './rig.mjs';
import { GRID_PAGE_SIZE as GRID_SLICE } from '../../web/script/catalogue.js';
import { LIKE_SEARCHES, SEARCHES, filterTimes, median, printTable } from './report.mjs';

const sizes = [Number(process.argv[2] ?? 200), Number(process.argv[3] ?? 20000)];

// Runs in the page before its own scripts: seeds the session on the first
// visit, drops the catalogue cache when the visit is to start cold, and
// records when the grid was first painted (from whatever is cached) and when
// it was painted with at least `expected` products and their categories.
function pageProbe({ session, expected }) {
  if (!sessionStorage.getItem('bench-seeded')) {
    sessionStorage.setItem('bench-seeded', '1');
    localStorage.clear();
    for (const [key, value] of Object.entries(session)) localStorage.setItem(key, value);
  }
  if (sessionStorage.getItem('bench-start') !== 'warm') indexedDB.deleteDatabase('tarvik-catalogue');
  window.__bench = { gridPainted: null, cachedGridPainted: null };
  const tiles = () => {
    const template = document.querySelector('template[x-for^="product in visibleProducts"]');
    return template ? template.parentElement.children.length - 1 : 0;
  };
  const check = () => {
    const app =
      window.Alpine && document.querySelector('[x-data]') && window.Alpine.$data(document.querySelector('[x-data]'));
    if (app && tiles() > 0) {
      if (window.__bench.cachedGridPainted === null) {
        window.__bench.cachedGridPainted = 0;
        setTimeout(() => (window.__bench.cachedGridPainted = performance.now()), 0);
      }
      if (app.categories.length > 0 && app.products.length >= expected) {
        setTimeout(() => (window.__bench.gridPainted = performance.now()), 0);
        return;
      }
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

// In the page: times from each trusted event of `type` on elements matched by
// `selector` to the next frame after it (handlers and rendering included).
function installEventTimer([type, selector]) {
  window.__timings = [];
  if (window.__timer) document.removeEventListener(window.__timer.type, window.__timer.listener, true);
  const listener = (event) => {
    if (!event.target.closest(selector)) return;
    const start = event.timeStamp;
    requestAnimationFrame(() => setTimeout(() => window.__timings.push(performance.now() - start), 0));
  };
  window.__timer = { type, listener };
  document.addEventListener(type, listener, true);
}

async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));
}

async function collect(page, count) {
  await page.waitForFunction((n) => window.__timings.length >= n, count, { timeout: 60000 });
  return page.evaluate(() => window.__timings.splice(0));
}

// One terminal on its own back office, signed in, its page open.
async function openTerminal(context, size) {
  const backoffice = await startSeededBackoffice(size);
  const session = await signIn(backoffice);
  const page = await context.newPage();
  await page.addInitScript(pageProbe, { session, expected: backoffice.productCount });
  await page.goto(backoffice.server.url);
  await page.waitForFunction(() => window.__bench.gridPainted !== null, null, { timeout: 120000 });
  const samples = { load: [], restart: [], filter: [], same: [], key: [], cat: [], tap: [], qty: [] };
  return {
    page,
    samples,
    products: backoffice.productCount,
    close: async () => {
      await page.close();
      await backoffice.server.stop();
    },
  };
}

// One round of every measurement on a terminal, adding to its samples.
// In the page: the tiles the grid draws now.
function gridTiles() {
  const template = document.querySelector('template[x-for^="product in visibleProducts"]');
  return template ? template.parentElement.children.length - 1 : 0;
}

async function measureRound({ page, samples }, round) {
  // Both terminals are tabs of one window; a hidden tab draws no frames.
  await page.bringToFront();
  // Start-ups: a cold one (nothing cached) and a restart (cache present).
  for (const start of ['cold', 'warm']) {
    await page.evaluate((mode) => sessionStorage.setItem('bench-start', mode), start);
    await page.reload();
    await page.waitForFunction(() => window.__bench.gridPainted !== null, null, { timeout: 120000 });
    const painted = await page.evaluate(() => [window.__bench.gridPainted, window.__bench.cachedGridPainted]);
    if (start === 'cold') samples.load.push(painted[0]);
    else samples.restart.push(painted[1]);
    await settle(page);
  }

  samples.filter.push(...(await page.evaluate(filterTimes, SEARCHES)));
  await settle(page);

  // Key presses that draw the whole first slice at both sizes (checked),
  // like with like; the first round only warms up.
  const field = page.getByPlaceholder('Search product name or price...');
  await page.evaluate(installEventTimer, ['input', 'input']);
  await field.click();
  let same = 0;
  for (const query of LIKE_SEARCHES) {
    for (const key of [...query, ...[...query].map(() => 'Backspace')]) {
      await page.keyboard.press(key === ' ' ? 'Space' : key);
      await settle(page);
      const drawn = await page.evaluate(gridTiles);
      if (drawn !== GRID_SLICE) throw new Error(`"${await field.inputValue()}" drew ${drawn} tiles, not ${GRID_SLICE}`);
      same += 1;
    }
  }
  const times = await collect(page, same);
  if (round > 0) samples.same.push(...times);

  // Search: type each query a key at a time, then delete it again. The
  // first keeps the same leading tiles for most keys; the digits change
  // the grid on every key.
  await page.evaluate(installEventTimer, ['input', 'input']);
  await page.getByPlaceholder('Search product name or price...').click();
  let keys = 0;
  for (const query of SEARCHES) {
    for (const key of query) {
      await page.keyboard.press(key === ' ' ? 'Space' : key);
      await settle(page);
    }
    for (let i = 0; i < query.length; i += 1) {
      await page.keyboard.press('Backspace');
      await settle(page);
    }
    keys += query.length * 2;
  }
  samples.key.push(...(await collect(page, keys)));

  // Categories: the first few buttons, each followed by "All".
  const categories = page.locator('button', { hasText: /^Category \d+$/ });
  await page.evaluate(installEventTimer, ['click', 'button']);
  const picks = Math.min(4, await categories.count());
  for (let i = 0; i < picks; i += 1) {
    await categories.nth(i).click();
    await settle(page);
    await page.getByRole('button', { name: 'All', exact: true }).click();
    await settle(page);
  }
  samples.cat.push(...(await collect(page, picks * 2)));

  // Tiles: the first five, twice, so lines are made and then raised.
  const tiles = 'template[x-for^="product in visibleProducts"] ~ *';
  await page.evaluate(installEventTimer, ['click', tiles]);
  for (let i = 0; i < 10; i += 1) {
    await page
      .locator(tiles)
      .nth(i % 5)
      .click();
    await settle(page);
  }
  samples.tap.push(...(await collect(page, 10)));

  // Quantity: the first line's own "+" button.
  const plus = page.getByRole('button', { name: 'Increase quantity' }).first();
  if ((await plus.count()) > 0) {
    await page.evaluate(installEventTimer, ['click', 'button']);
    for (let i = 0; i < 6; i += 1) {
      await plus.click();
      await settle(page);
    }
    samples.qty.push(...(await collect(page, 6)));
  }
}

const ROUNDS = 5;
await buildE2ePage();
const browser = await launchChromium();
const terminals = [];
try {
  for (const size of sizes) terminals.push(await openTerminal(browser.context, size));
  // Rounds alternate between the two catalogues, so that drifts of the
  // machine's speed fall on both.
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const terminal of terminals) await measureRound(terminal, round);
  }
  const cacheBytes = await Promise.all(
    terminals.map(({ page }) => page.evaluate(async () => (await navigator.storage.estimate()).usage ?? 0)),
  );
  const rows = [
    ['load (nothing cached), ms', 'load'],
    ['restart (grid from cache), ms', 'restart'],
    ['search filter alone, ms', 'filter'],
    ['keystroke, same tiles, ms', 'same'],
    ['search keystroke, ms', 'key'],
    ['category switch, ms', 'cat'],
    ['tile tap, ms', 'tap'],
    ['quantity +1, ms', 'qty'],
  ];
  console.log(`Register screen in Chromium, 1280x800, ${ROUNDS} alternating rounds; medians`);
  console.log(
    `storage in use (catalogue and sales journal): ${(cacheBytes[0] / 1e6).toFixed(2)} MB and ${(cacheBytes[1] / 1e6).toFixed(2)} MB`,
  );
  printTable(terminals, rows);
} finally {
  for (const terminal of terminals) await terminal.close();
  await browser.close();
}
