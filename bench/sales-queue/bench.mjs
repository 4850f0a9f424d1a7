// Sales-queue timings in Chromium against the reference back office:
//   pass      one sync pass over 1,000 queued sales, against a bare loop in
//             the same page posting the same bodies one after the other
//             (fetch, await, next) to the same server; speed ratio loop/pass
//             (goal: at least 0.8)
//   add       one add_pending call with 5,000 sales queued, against 50 queued
//             (goal: at most 5 times the cost)
//   checkout  the submit press to the success overlay painted, online and
//             offline, with a 200 and a 20,000-product catalogue
// Every figure is a median over alternating rounds.
//
// Usage: TARVIK_BUILD_DIR=build node bench/sales-queue/bench.mjs [SMALL] [LARGE]
import { chromium } from 'playwright-core';
import { seedStorage } from '../../e2e/checkout-flow.js';
import { CHROMIUM_ARGS, CHROMIUM_PATH, signIn, startBackoffice } from '../../e2e/fixtures.js';
import { median } from '../register/report.mjs';
import { click, clickTile, stockedTiles } from '../../tests/soak/page.mjs';
import { queuedSales } from './sales.mjs';

const sizes = [Number(process.argv[2] ?? 200), Number(process.argv[3] ?? 20000)];
const ROUNDS = 3;
const PASS_SALES = 1000;

const APP = "window.Alpine.$data(document.querySelector('[x-data]'))";

async function openRegister(browser, server) {
  const { storage } = await signIn(server);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.route(
    (url) => url.origin !== server.url,
    (route) => route.abort(),
  );
  await seedStorage(context, storage);
  const page = await context.newPage();
  page.setDefaultTimeout(120000);
  await page.goto(`${server.url}/`);
  await page.waitForFunction(
    `(() => { const a = window.Alpine && document.querySelector('[x-data]')?._x_dataStack && ${APP}; return a && a.products.length > 0; })()`,
    null,
    { timeout: 120000 },
  );
  const products = (await (await fetch(`${server.apiUrl}/products/all`)).json()).data.filter(
    (p) => Number(p.available_stock) > 0,
  );
  return { context, page, products, token: storage.pos_auth_token };
}

// In the page: the pass over the queue as stored, timed.
async function timedPass(page, sales) {
  return page.evaluate(
    async ({ sales, app }) => {
      localStorage.setItem('pending_sales', JSON.stringify(sales));
      const register = eval(app);
      const start = performance.now();
      await register.sync_pending_sales();
      const ms = performance.now() - start;
      return { ms, left: JSON.parse(localStorage.getItem('pending_sales')).length };
    },
    { sales, app: APP },
  );
}

// In the page: the same bodies posted by a bare loop, timed.
async function timedLoop(page, sales, token) {
  return page.evaluate(
    async ({ sales, token }) => {
      const start = performance.now();
      let accepted = 0;
      for (const sale of sales) {
        const response = await fetch('/api/v1/new-sale', {
          method: 'POST',
          headers: { Accept: 'application/json', 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
          body: JSON.stringify({ ...sale, attempts: 1, last_attempt_at: Date.now() }),
        });
        if (response.ok) accepted += 1;
      }
      return { ms: performance.now() - start, accepted };
    },
    { sales, token },
  );
}

// In the page: add_pending with `queued` sales already stored; per call.
async function timedAdd(page, queued, extra) {
  return page.evaluate(
    ({ queued, extra, app }) => {
      const clear = () => {
        for (const key of Object.keys(localStorage)) if (key.startsWith('pending_sales.')) localStorage.removeItem(key);
      };
      clear();
      localStorage.setItem('pending_sales', JSON.stringify(queued));
      const register = eval(app);
      // The page reads the queue set here as it would at start-up.
      register.readQueue();
      const times = [];
      for (const sale of extra) {
        const start = performance.now();
        register.add_pending(sale);
        times.push(performance.now() - start);
      }
      clear();
      localStorage.setItem('pending_sales', '[]');
      register.readQueue();
      register.pending_sales = [];
      times.sort((a, b) => a - b);
      return times[Math.floor(times.length / 2)];
    },
    { queued, extra, app: APP },
  );
}

// In the page: one sale of the first stocked tile, from the submit press to
// the first frame painted with the success overlay; the receipt is closed.
async function timedCheckout(page) {
  const tapped = await page.evaluate(`(async () => {
    const tiles = (${stockedTiles})();
    if (tiles.length === 0 || !(${clickTile})(tiles[0].name)) return false;
    await new Promise((resolve) => setTimeout(resolve, 0));
    return (${click})('#pay-now');
  })()`);
  if (!tapped) throw new Error('no stocked tile or no pay button');
  await page.locator('#submit-sale').waitFor({ state: 'visible' });
  const ms = await page.evaluate(
    (app) =>
      new Promise((resolve, reject) => {
        const register = eval(app);
        const submit = document.querySelector('#submit-sale');
        const start = performance.now();
        const stop = window.Alpine.effect(() => {
          if (!register.showSuccess) return;
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
        });
        void stop;
        if (submit) submit.click();
        else register.processCheckout().catch(reject);
      }),
    APP,
  );
  await page.waitForFunction(`${APP}.showReceiptModal`, null, { timeout: 10000 });
  await page.evaluate(`${APP}.showReceiptModal = false`);
  return ms;
}

const pad = (text, width) => String(text).padStart(width);
const figure = (value) => (Number.isFinite(value) ? value.toFixed(value < 10 ? 2 : 1) : '-');

const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
const servers = [];
try {
  const registers = [];
  for (const size of sizes) {
    const server = await startBackoffice({ products: size });
    servers.push(server);
    registers.push({ size, server, ...(await openRegister(browser, server)) });
  }
  const small = registers[0];

  // The pass against the loop, alternating, on the small catalogue's page.
  const pass = [];
  const loop = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const looped = await timedLoop(small.page, queuedSales(PASS_SALES, small.products, { tag: 'loop' }), small.token);
    const passed = await timedPass(small.page, queuedSales(PASS_SALES, small.products, { tag: 'pass' }));
    if (looped.accepted !== PASS_SALES || passed.left !== 0) {
      throw new Error(`round ${round}: the loop had ${looped.accepted} accepted, the pass left ${passed.left}`);
    }
    loop.push(looped.ms);
    pass.push(passed.ms);
  }
  const [passMs, loopMs] = [median(pass), median(loop)];
  const roundRatios = pass.map((ms, i) => (loop[i] / ms).toFixed(2)).join(', ');
  console.log(`sync pass over ${PASS_SALES} queued sales (ms, median of ${ROUNDS})`);
  console.log(`${'bare fetch loop'.padEnd(28)}${pad(figure(loopMs), 10)}`);
  console.log(`${'sync pass'.padEnd(28)}${pad(figure(passMs), 10)}`);
  console.log(
    `${'speed, pass / loop'.padEnd(28)}${pad((loopMs / passMs).toFixed(2), 10)}   goal >= 0.80` +
      `   (each round: ${roundRatios})`,
  );

  // add_pending with a long and a short queue, alternating.
  const adds = { 50: [], 5000: [] };
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const queued of [50, 5000]) {
      adds[queued].push(
        await timedAdd(
          small.page,
          queuedSales(queued, small.products, { tag: 'q' }),
          queuedSales(21, small.products, { tag: 'add' }),
        ),
      );
    }
  }
  const [add50, add5000] = [median(adds[50]), median(adds[5000])];
  // Where a call's time goes with 5,000 queued: the whole queue is read,
  // parsed, stringified and written on every call.
  const parts = await small.page.evaluate(
    (queued) => {
      localStorage.setItem('pending_sales', JSON.stringify(queued));
      const t0 = performance.now();
      const text = localStorage.getItem('pending_sales');
      const t1 = performance.now();
      const list = JSON.parse(text);
      const t2 = performance.now();
      const out = JSON.stringify(list);
      const t3 = performance.now();
      localStorage.setItem('pending_sales', out);
      const t4 = performance.now();
      localStorage.setItem('pending_sales', '[]');
      return { read: t1 - t0, parse: t2 - t1, stringify: t3 - t2, write: t4 - t3, chars: out.length };
    },
    queuedSales(5000, small.products, { tag: 'parts' }),
  );
  console.log();
  console.log(`add_pending, one call (ms, median of ${ROUNDS} rounds of 21 calls)`);
  console.log(`${'50 queued'.padEnd(28)}${pad(figure(add50), 10)}`);
  console.log(`${'5,000 queued'.padEnd(28)}${pad(figure(add5000), 10)}`);
  console.log(`${'cost, 5,000 / 50'.padEnd(28)}${pad((add5000 / add50).toFixed(2), 10)}   goal <= 5`);
  console.log(
    `  with 5,000 queued (${(parts.chars / 1e6).toFixed(1)} M chars): getItem ${figure(parts.read)}, ` +
      `JSON.parse ${figure(parts.parse)}, JSON.stringify ${figure(parts.stringify)}, setItem ${figure(parts.write)} ms`,
  );

  // Checkout press to the success overlay, online and offline, per catalogue.
  const checkout = registers.map(() => ({ online: [], offline: [] }));
  for (let round = 0; round < ROUNDS + 2; round += 1) {
    for (const [i, register] of registers.entries()) {
      for (const mode of ['online', 'offline']) {
        await register.context.setOffline(mode === 'offline');
        checkout[i][mode].push(await timedCheckout(register.page));
      }
      await register.context.setOffline(false);
    }
  }
  // The catalogue part of a sale: the stock deduction rewrites the cached
  // catalogue in local storage (step 5 of checkout), timed alone.
  const deduct = [];
  for (const register of registers) {
    deduct.push(
      await register.page.evaluate((app) => {
        const page = eval(app);
        const id = page.products.find((p) => Number(p.available_stock) > 10)?.id;
        const times = [];
        for (let i = 0; i < 5; i += 1) {
          const start = performance.now();
          page.update_product_stock([{ id: Number(id), quantity: 1, price: 0, discount: 0 }]);
          times.push(performance.now() - start);
        }
        times.sort((a, b) => a - b);
        return times[2];
      }, APP),
    );
  }
  console.log();
  console.log(`checkout, submit press to the success overlay painted (ms, median of ${ROUNDS + 2})`);
  console.log(`${'products'.padEnd(28)}${pad(sizes[0], 10)}${pad(sizes[1], 10)}${pad('ratio', 8)}`);
  for (const mode of ['online', 'offline']) {
    const [x, y] = [median(checkout[0][mode]), median(checkout[1][mode])];
    console.log(`${mode.padEnd(28)}${pad(figure(x), 10)}${pad(figure(y), 10)}${pad((y / x).toFixed(2), 8)}`);
  }
  console.log(
    `${'of which stock deduction'.padEnd(28)}${pad(figure(deduct[0]), 10)}${pad(figure(deduct[1]), 10)}` +
      `${pad((deduct[1] / deduct[0]).toFixed(2), 8)}   (update_product_stock alone)`,
  );
} finally {
  await browser.close();
  for (const server of servers) await server.stop();
}
