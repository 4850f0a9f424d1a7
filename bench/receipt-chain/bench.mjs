// The pay press to the success overlay with the receipt numbering and its
// chain (the journal reads the head, hashes the record with WebCrypto's
// SHA-256 over its canonical JSON, and writes record and head in one
// transaction), against the same page whose journal writes the record alone
// (WebCrypto hidden from the page, so nothing is numbered), in Chromium on
// the same machine against the reference back office. Rounds alternate
// between the two; the figures are medians and the ratio is the one that
// matters. Also the hashing alone, per record, in Node.
//
// Usage: TARVIK_BUILD_DIR=build node bench/receipt-chain/bench.mjs [ROUNDS]
import { webcrypto } from 'node:crypto';
import { chromium } from 'playwright-core';
import { CHAIN_START, chainLink } from '../../web/script/sale-chain.js';
import { seedStorage } from '../../e2e/checkout-flow.js';
import { CHROMIUM_ARGS, CHROMIUM_PATH, signIn, startBackoffice } from '../../e2e/fixtures.js';
import { median } from '../register/report.mjs';
import { click, clickTile, stockedTiles } from '../../tests/soak/page.mjs';

const ROUNDS = Number(process.argv[2] ?? 15);
const APP = "window.Alpine.$data(document.querySelector('[x-data]'))";

async function openRegister(browser, server, { chained }) {
  const { storage } = await signIn(server);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.route(
    (url) => url.origin !== server.url,
    (route) => route.abort(),
  );
  await seedStorage(context, storage);
  if (!chained) {
    await context.addInitScript(() => Object.defineProperty(Crypto.prototype, 'subtle', { get: () => undefined }));
  }
  const page = await context.newPage();
  page.setDefaultTimeout(60000);
  await page.goto(`${server.url}/`);
  await page.waitForFunction(
    `(() => { const a = window.Alpine && document.querySelector('[x-data]')?._x_dataStack && ${APP}; return a && a.products.length > 0; })()`,
  );
  return { context, page };
}

// One sale of the first stocked tile, from the submit press to the first
// frame painted with the success overlay; resolves to the time and the
// sale's receipt sequence (null when not numbered).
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
      new Promise((resolve) => {
        const register = eval(app);
        const start = performance.now();
        window.Alpine.effect(() => {
          if (!register.showSuccess) return;
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
        });
        document.querySelector('#submit-sale').click();
      }),
    APP,
  );
  await page.waitForFunction(`${APP}.showReceiptModal`, null, { timeout: 10000 });
  const receipt = await page.evaluate(`${APP}.lastReceipt.id`);
  await page.evaluate(`${APP}.showReceiptModal = false`);
  return { ms, receipt };
}

const pad = (text, width) => String(text).padStart(width);
const figure = (value) => value.toFixed(value < 10 ? 2 : 1);

const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
const server = await startBackoffice({ products: 200 });
try {
  const chained = await openRegister(browser, server, { chained: true });
  const plain = await openRegister(browser, server, { chained: false });
  const times = { chained: [], plain: [] };
  const receipts = { chained: [], plain: [] };
  // Two warm-up sales each, not counted.
  for (let round = -2; round < ROUNDS; round += 1) {
    for (const [name, register] of [
      ['chained', chained],
      ['plain', plain],
    ]) {
      const { ms, receipt } = await timedCheckout(register.page);
      if (round >= 0) times[name].push(ms);
      receipts[name].push(receipt);
    }
  }
  if (!/^\d+-\d{6}$/.test(receipts.chained.at(-1)) || /^\d+-\d{6}$/.test(receipts.plain.at(-1))) {
    throw new Error(`unexpected receipt numbers: ${receipts.chained.at(-1)}, ${receipts.plain.at(-1)}`);
  }
  // The hashing alone (canonical JSON and SHA-256 of a three-line sale), in Node.
  const record = {
    transaction_id: 'cart-1767139200000-abcdef',
    sequence: 123,
    products: [1, 2, 3].map((id) => ({ id, quantity: 2, price: 1200.5, discount: 10 })),
    subtotal: 7173,
    discount_total: 0,
    total: 7173,
    sold_at: '2026-12-31T10:00:00.000+01:00',
  };
  const links = 2000;
  const hashStart = performance.now();
  for (let i = 0; i < links; i += 1) await chainLink(CHAIN_START, record, webcrypto.subtle);
  const hashMs = (performance.now() - hashStart) / links;
  const [withChain, without] = [median(times.chained), median(times.plain)];
  console.log(`pay press to the success overlay painted (ms, median of ${ROUNDS} alternating rounds)`);
  console.log(`${'numbered and chained'.padEnd(32)}${pad(figure(withChain), 10)}`);
  console.log(`${'journal write alone'.padEnd(32)}${pad(figure(without), 10)}`);
  console.log(`${'ratio, chained / alone'.padEnd(32)}${pad((withChain / without).toFixed(2), 10)}`);
  console.log(`${'one chain link alone (Node)'.padEnd(32)}${pad(hashMs.toFixed(3), 10)}`);
} finally {
  await browser.close();
  await server.stop();
}
