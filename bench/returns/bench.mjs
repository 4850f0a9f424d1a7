// The returns dialog with a full sale journal, in Chromium against the
// reference back office: 30 days of 500 sales a day (15,000 journaled
// records, delivered) on the terminal, then
//   open    F6 to the dialog drawn with its list of recent sales
//   lookup  a receipt's transaction id typed and looked up to its lines drawn
// Each figure is the median of several rounds, with the journal's size.
//
// Usage: TARVIK_BUILD_DIR=build node bench/returns/bench.mjs [DAYS] [PER_DAY]
import { chromium } from 'playwright-core';
import { seedStorage } from '../../e2e/checkout-flow.js';
import { CHROMIUM_ARGS, CHROMIUM_PATH, signIn, startBackoffice } from '../../e2e/fixtures.js';
import { median } from '../register/report.mjs';

const DAYS = Number(process.argv[2] ?? 30);
const PER_DAY = Number(process.argv[3] ?? 500);
const ROUNDS = 5;
const APP = "window.Alpine.$data(document.querySelector('[x-data]'))";

const server = await startBackoffice({});
const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS });
try {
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
  await page.waitForFunction(`(() => window.Alpine && document.querySelector('[x-data]')?._x_dataStack)()`);

  // The journal as a terminal leaves it after a month of sales.
  const count = await page.evaluate(
    async ({ days, perDay }) => {
      const db = await new Promise((resolve, reject) => {
        const req = indexedDB.open('tarvik-sales', 1);
        req.onupgradeneeded = () =>
          req.result.createObjectStore('sales', { keyPath: 'transaction_id' }).createIndex('delivered', 'delivered');
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error);
      });
      const now = Date.now();
      const tx = db.transaction('sales', 'readwrite');
      const store = tx.objectStore('sales');
      let sequence = 0;
      for (let day = 0; day < days; day += 1) {
        for (let n = 0; n < perDay; n += 1) {
          sequence += 1;
          const at = now - day * 86400000 - n * 60000;
          const id = `bench-${sequence}`;
          store.put({
            transaction_id: id,
            delivered: 1,
            journaled_at: at,
            delivered_at: at,
            sale: {
              transaction_id: id,
              user_id: 1,
              payment_method: ['cash', 'card', 'qr'][n % 3],
              is_refund: false,
              sequence,
              products: [
                { id: 1, quantity: 2, price: 1200, discount: 0 },
                { id: 2, quantity: 1, price: 350, discount: 0 },
              ],
              labels: [],
              subtotal: 2750,
              discount_total: 0,
              total: 2750,
              sold_at: new Date(at).toISOString(),
              state: 'fresh',
            },
          });
        }
      }
      await new Promise((resolve, reject) => {
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
      return sequence;
    },
    { days: DAYS, perDay: PER_DAY },
  );

  const opens = [];
  const lookups = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const open = await page.evaluate(async (app) => {
      const register = eval(app);
      register.showReturnsModal = false;
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const start = performance.now();
      await register.openReturns();
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const listed = document.querySelectorAll('#returns-recent option').length;
      return { ms: performance.now() - start, listed };
    }, APP);
    if (open.listed === 0) throw new Error('the returns dialog listed no sales');
    opens.push(open.ms);
    const wanted = `bench-${1 + ((round * 997) % count)}`;
    const lookup = await page.evaluate(
      async ({ app, wanted }) => {
        const register = eval(app);
        const start = performance.now();
        await register.lookupReturnSale(wanted);
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const lines = document.querySelectorAll('#returns-dialog [data-return-line]').length;
        register.returnsSale = null;
        return { ms: performance.now() - start, lines };
      },
      { app: APP, wanted },
    );
    if (lookup.lines === 0) throw new Error(`no lines drawn for ${wanted}`);
    lookups.push(lookup.ms);
  }
  console.log(`returns dialog, journal of ${count} sales (${DAYS} days x ${PER_DAY}):`);
  console.log(`  open (F6 to the list drawn): median ${median(opens).toFixed(1)} ms over ${ROUNDS} rounds`);
  console.log(`  lookup (transaction id to its lines drawn): median ${median(lookups).toFixed(1)} ms`);
} finally {
  await browser.close();
  await server.stop();
}
