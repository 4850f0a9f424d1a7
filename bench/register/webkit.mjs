// The register timings inside the shell's own web view (WebKitGTK), driven
// through WebDriver with the shell's automation build. The page there has
// its API base compiled in, so the back office listens on that address; the
// two catalogues are loaded one after the other, then the interactions
// alternate between the two open shells.
//   load   reload to the grid painted with the whole catalogue, nothing
//          cached (polled every 20 ms, so up to that much late)
//   filter, key, cat, tap, qty   as in bench.mjs, but the events are
//          dispatched by a script in the page (WebDriver's input commands
//          take longer than the work they would measure)
//
// Usage: TARVIK_BUILD_DIR=build node bench/register/webkit.mjs [SMALL] [LARGE]
// (under a display: run.sh starts Xvfb when there is none)

import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { BUILD_DIR } from '../../e2e/fixtures.js';
import { startSession } from '../../tests/shell/webdriver.js';
import { startSeededBackoffice, signIn } from './rig.mjs';
import { LIKE_SEARCHES, SEARCHES, filterTimes, keyTexts, printTable } from './report.mjs';

const sizes = [Number(process.argv[2] ?? 200), Number(process.argv[3] ?? 20000)];
const binary = join(BUILD_DIR, 'tarvik-pos-automation');
const apiBase = new URL(readFileSync(join(BUILD_DIR, 'page-api-base.txt'), 'utf8').trim());
const listen = `${apiBase.hostname}:${apiBase.port || 80}`;

// In the page: one action, timed from just before it to the next frame.
const ACTION = `
  const [kind, arg] = args;
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const start = performance.now();
  if (kind === 'type') {
    const input = document.querySelector('input[placeholder^="Search product"]');
    input.value = arg;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  } else if (kind === 'category') {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arg);
    if (!button) return 'no category button ' + arg;
    button.click();
  } else if (kind === 'tile') {
    document.querySelectorAll('template[x-for^="product in visibleProducts"] ~ *')[arg].click();
  } else if (kind === 'plus') {
    document.querySelector('button[aria-label="Increase quantity"]').click();
  } else if (kind === 'filter') {
    return (${filterTimes})(arg);
  }
  await painted();
  return performance.now() - start;
`;

const GRID_READY = `
  const app = window.Alpine && document.querySelector('[x-data]') && window.Alpine.$data(document.querySelector('[x-data]'));
  const template = document.querySelector('template[x-for^="product in visibleProducts"]');
  const tiles = template ? template.parentElement.children.length - 1 : 0;
  return app && tiles > 0 && app.categories.length > 0 && app.products.length >= arguments[0] ? performance.now() : null;
`;

async function openShell(size) {
  const backoffice = await startSeededBackoffice(size, { listen, page: false });
  const root = mkdtempSync(join(tmpdir(), 'tarvik-bench-shell-'));
  let session;
  try {
    session = await startSession({
      binary,
      env: {
        XDG_DATA_HOME: join(root, 'data'),
        XDG_CACHE_HOME: join(root, 'cache'),
        MESA_SHADER_CACHE_DISABLE: 'true',
      },
    });
    await session.waitForPage();
    const entries = await signIn(backoffice);
    await session.execute(
      'for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);',
      entries,
    );
    // A cold start: the session is stored, nothing is cached.
    await session.execute("indexedDB.deleteDatabase('tarvik-catalogue');");
    await session.navigate(await session.url());
    let painted = null;
    const deadline = Date.now() + 120000;
    while (painted === null) {
      if (Date.now() > deadline) throw new Error('the grid was not painted within 120 s');
      painted = await session.execute(GRID_READY, backoffice.productCount).catch(() => null);
      if (painted === null) await sleep(20);
    }
    const cache = await session.evaluate(
      "const app = window.Alpine.$data(document.querySelector('[x-data]')); await app.whenCatalogueSaved();" +
        // WebKitGTK offers no storage estimate here: the usage is then unknown (0).
        'return [(await navigator.storage?.estimate?.())?.usage ?? 0, app.catalogError];',
    );
    return {
      session,
      cache,
      products: backoffice.productCount,
      samples: { load: [painted], filter: [], same: [], key: [], cat: [], tap: [], qty: [] },
      close: async () => {
        await session.quit();
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
      },
    };
  } finally {
    // The catalogue is in the page now; the next shell needs the address.
    await backoffice.server.stop();
  }
}

async function act(session, kind, arg) {
  const time = await session.evaluate(ACTION, kind, arg);
  await sleep(400);
  return time;
}

async function measureRound({ session, samples }, round) {
  samples.filter.push(...(await act(session, 'filter', SEARCHES)));
  // The same tiles at both sizes; the first round's presses only warm up.
  for (const text of keyTexts(LIKE_SEARCHES)) {
    const time = await act(session, 'type', text);
    if (round > 0) samples.same.push(time);
  }
  for (const query of SEARCHES) {
    for (let end = 1; end <= query.length; end += 1) samples.key.push(await act(session, 'type', query.slice(0, end)));
    for (let end = query.length - 1; end >= 0; end -= 1)
      samples.key.push(await act(session, 'type', query.slice(0, end)));
  }
  for (let i = 1; i <= 4; i += 1) {
    const time = await act(session, 'category', `Category ${i}`);
    if (typeof time === 'string') throw new Error(time);
    samples.cat.push(time);
    samples.cat.push(await act(session, 'category', 'All'));
  }
  for (let i = 0; i < 10; i += 1) samples.tap.push(await act(session, 'tile', i % 5));
  for (let i = 0; i < 6; i += 1) samples.qty.push(await act(session, 'plus'));
}

const ROUNDS = 5;
const shells = [];
try {
  for (const size of sizes) shells.push(await openShell(size));
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const shell of shells) await measureRound(shell, round);
  }
  console.log(`Register screen in the shell (WebKitGTK, WebDriver), ${ROUNDS} alternating rounds; medians`);
  const cached = ({ cache: [length, error] }) => (error ? `not cached (${error})` : `${(length / 1e6).toFixed(2)} MB`);
  console.log(`storage in use (catalogue and sales journal): ${shells.map(cached).join(' and ')}`);
  printTable(shells, [
    ['load (nothing cached), ms', 'load'],
    ['search filter alone, ms', 'filter'],
    ['keystroke, same tiles, ms', 'same'],
    ['search keystroke, ms', 'key'],
    ['category switch, ms', 'cat'],
    ['tile tap, ms', 'tap'],
    ['quantity +1, ms', 'qty'],
  ]);
} finally {
  for (const shell of shells) await shell.close();
}
