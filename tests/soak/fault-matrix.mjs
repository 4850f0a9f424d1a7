// The fault matrix: sales through the register page in Chromium, on several
// terminals at once, while the back office's test hooks cycle through the
// answers a real network and server give (errors, refusals, answers lost or
// late, sales booked but answered as failures) and each terminal goes offline
// for stretches. Then the faults stop, each terminal syncs once, and every
// sale must be on the server exactly once with its content, and every queue
// empty.
import { chromium } from 'playwright-core';
import { checkoutScreen, seedStorage } from '../../e2e/checkout-flow.js';
import { CHROMIUM_ARGS, CHROMIUM_PATH, signIn, startBackoffice } from '../../e2e/fixtures.js';
import { reconcile } from './ledger.mjs';
import {
  METHODS,
  click,
  clickTile,
  overlaySeen,
  random,
  readState,
  startSync,
  stockedTiles,
  watchOverlay,
} from './page.mjs';

/** Late answers wait past the page's 5,000 ms limit on a sale post. */
const LATE_MS = 5600;

/**
 * One cycle of answers to the sale post, repeated until the faults stop.
 * `process` means the server books the sale first and only the answer is
 * scripted; without it the sale is not booked.
 */
export const FAULT_CYCLE = [
  { process: true },
  { status: 500 },
  { process: true },
  {
    status: 409,
    body: { success: false, message: 'This sale was already recorded.', already_processed: true },
    process: true,
  },
  { status: 419 },
  { process: true },
  { reset: true },
  {
    status: 422,
    body: { success: false, message: 'The given data was invalid.', errors: { total: ['Scripted refusal.'] } },
  },
  { process: true },
  { status: 503 },
  { delay_ms: LATE_MS, process: true },
  { status: 409, body: { success: false, message: 'Conflict.' } },
  { process: true },
  { reset: true, process: true },
  { status: 500, process: true },
  { delay_ms: LATE_MS },
  { process: true },
  { status: 401, body: { success: false, message: 'Unauthenticated.' } },
];

const waitUntil = async (what, check, { timeout = 60000, interval = 100 } = {}) => {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
};

async function openTerminal(browser, server, storage) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // Loopback only: the web-font import and anything else stay off the network.
  await context.route(
    (url) => url.origin !== server.url,
    (route) => route.abort(),
  );
  await seedStorage(context, storage);
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  await page.goto(`${server.url}/`);
  await waitUntil('the catalogue', async () => (await page.evaluate(`(${readState})()`))?.products > 0);
  return { context, page, screen: checkoutScreen(page), offline: false, made: [] };
}

const state = (page) => page.evaluate(`(${readState})()`);

// One sale from the screen: tiles into the basket, the payment dialog, a
// method, submit; then the success overlay and the receipt, closed.
async function sell(terminal, rnd) {
  const { page, screen } = terminal;
  // The presses are made by scripts in the page (each a real click on the
  // markup): on a busy machine the dialogs' entry animation keeps an element
  // "moving" for the browser driver's own clicks far longer than a cashier
  // would wait, and each round trip costs time.
  const picks = Array.from({ length: 1 + rnd.int(3) }, () => rnd.next());
  const method = rnd.pick(METHODS);
  const tapped = await page.evaluate(`(async (picks, method) => {
    const tiles = (${stockedTiles})();
    if (tiles.length === 0) return 'no product with stock on screen';
    for (const pick of picks) (${clickTile})(tiles[Math.floor(pick * tiles.length)].name);
    const tick = () => new Promise((resolve) => setTimeout(resolve, 20));
    for (let i = 0; i < 500 && !(${click})('#pay-now'); i += 1) await tick();
    for (let i = 0; i < 500 && !(${click})('#checkout-dialog [data-method="' + method + '"]'); i += 1) await tick();
    return true;
  })(${JSON.stringify(picks)}, ${JSON.stringify(method)})`);
  if (tapped !== true) throw new Error(tapped);
  const before = await state(page);
  if (!before.checkout || before.method !== method || before.lines.length === 0) {
    throw new Error(`payment dialog not ready: ${JSON.stringify(before)}`);
  }
  const sale = {
    transaction_id: before.transaction_id,
    content: { payment_method: method, total: before.total, products: before.lines },
    seen: false,
  };
  terminal.made.push(sale);
  await page.evaluate(`(${watchOverlay})(${JSON.stringify(sale.transaction_id)}) && (${click})('#submit-sale')`);
  try {
    // The receipt follows the overlay; the late answers take up to 5 s first.
    await screen.receipt().waitFor({ state: 'visible', timeout: LATE_MS + 15000 });
  } catch (error) {
    const now = await state(page).catch(() => null);
    const toasts = await page
      .evaluate("window.Alpine.$data(document.querySelector('[x-data]')).toasts.map((t) => t.title + ': ' + t.message)")
      .catch(() => []);
    throw new Error(
      `sale ${sale.transaction_id}: no receipt after the submit press; ` +
        `page state ${JSON.stringify(now)}; toasts ${JSON.stringify(toasts)}`,
      { cause: error },
    );
  }
  sale.seen = await page.evaluate(`(${overlaySeen})(${JSON.stringify(sale.transaction_id)})`);
  await page.evaluate(
    `[...document.querySelectorAll('#receipt-dialog button')].find((b) => b.textContent.trim() === 'Close').click()`,
  );
  await screen.receipt().waitFor({ state: 'hidden' });
}

// The cashier's confirmed sync: the header's control, then "Sync Now"; waits
// for the pass to end.
async function syncFromHeader(terminal) {
  const { page, screen } = terminal;
  if ((await state(page)).pending === 0) return;
  await screen.syncControl().click();
  await screen.syncDialog().getByRole('button', { name: 'Sync Now' }).click();
  await waitUntil('the sync pass', async () => !(await state(page)).syncing, { timeout: 300000 });
}

/**
 * Runs the matrix: `sales` sales over `terminals` terminals. Returns the
 * figures; throws only when the run itself could not go on.
 */
export async function runFaultMatrix({ sales, terminals = 4, seed = Date.now(), log = () => {} }) {
  const server = await startBackoffice({ products: 200 });
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
  const started = Date.now();
  try {
    for (const answer of FAULT_CYCLE) await server.fault({ path: '/new-sale', cycle: true, ...answer });
    const opened = [];
    for (let t = 0; t < terminals; t += 1) {
      const { storage } = await signIn(server);
      opened.push(await openTerminal(browser, server, storage));
    }

    const perTerminal = Math.ceil(sales / terminals);
    let done = 0;
    await Promise.all(
      opened.map(async (terminal, t) => {
        const own = random(seed + t + 1);
        const count = Math.min(perTerminal, sales - t * perTerminal);
        for (let i = 0; i < count; i += 1) {
          // Offline stretches of a few sales, at a different moment on each terminal.
          if (i % 40 === 10 + t * 7) {
            terminal.offline = true;
            await terminal.context.setOffline(true);
          } else if (terminal.offline && i % 40 === 16 + t * 7) {
            terminal.offline = false;
            await terminal.context.setOffline(false);
          }
          // Now and then a confirmed sync that runs while the next sales go through.
          if (!terminal.offline && i % 25 === 24) await terminal.page.evaluate(`(${startSync})()`);
          await sell(terminal, own);
          done += 1;
          if (done % 50 === 0) log(`  ${done}/${sales} sales, ${Math.round((Date.now() - started) / 1000)} s`);
        }
      }),
    );

    // Faults off, everyone online, then one sync per terminal.
    await fetch(`${server.url}/_test/faults`, { method: 'DELETE' });
    for (const terminal of opened) await terminal.context.setOffline(false);
    await new Promise((resolve) => setTimeout(resolve, 2500)); // a reconnection pass may be due
    const queues = [];
    for (const terminal of opened) {
      await waitUntil('running passes to end', async () => !(await state(terminal.page)).syncing, { timeout: 300000 });
      await syncFromHeader(terminal);
      const after = await state(terminal.page);
      queues.push(Math.max(after.pending, after.stored));
    }

    const made = opened.flatMap((terminal) => terminal.made);
    const booked = (await server.sales()).filter((entry) => entry.recorded);
    const result = reconcile(made, booked, { requireAll: true });
    return {
      sales: made.length,
      seen: made.filter((sale) => sale.seen).length,
      queued: queues.reduce((a, b) => a + b, 0),
      seconds: Math.round((Date.now() - started) / 1000),
      ...result,
    };
  } finally {
    await browser.close();
    await server.stop();
  }
}
