// The receipt printer in the shell: started with --receipt-printer pointing
// at a fake printer on a loopback port, the register prints each completed
// sale by itself as ESC/POS raster, kicks the cash drawer before the image
// for cash sales only, keeps the sale when the printer is away and prints
// once on "Print Receipt" when it is back, reports a printer out of paper,
// and opens the drawer on F8.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD_DIR, signIn, startBackoffice } from '../support/backoffice.js';
import { rasterImage } from '../support/escpos.js';
import { startFakePrinter } from '../support/fake-printer.js';
import { openSignedIn, startSession, waitFor } from './webdriver.js';

const PULSE = [0x1b, 0x70, 0x00, 0x19, 0xfa];
const ROOT = "Alpine.$data(document.querySelector('[x-data]'))";

// Presses a visible, enabled element of the page.
const press = `const el = document.querySelector(arguments[0]);
  if (!el || el.offsetParent === null || el.disabled) return false;
  el.click();
  return true;`;

async function sell(session, method) {
  const tile = '[aria-label="Products"] button[aria-label^="Orange Juice, "]';
  await waitFor(() => session.execute(press, tile), { timeout: 30000, what: 'the Orange Juice tile' });
  await waitFor(() => session.execute(press, '#pay-now'), { what: 'the pay button' });
  await waitFor(() => session.execute(press, `#checkout-dialog [data-method="${method}"]`), {
    what: 'the payment dialog',
  });
  await session.execute(press, '#submit-sale');
  await waitFor(() => session.execute(`return ${ROOT}.showReceiptModal`), { timeout: 20000, what: 'the receipt' });
}

const closeReceipt = (session) => session.execute(press, '#receipt-dialog button[title="Close"]');
const toasts = (session) => session.execute(`return ${ROOT}.toasts.map((t) => [t.type, t.title, t.message])`);

function checkReceipt(job, { drawer }) {
  const names = job.map((command) => command.name);
  assert.equal(names[0], 'init', 'ESC @ first');
  const firstRaster = names.indexOf('raster');
  assert.ok(firstRaster > 0, 'a raster image');
  const pulse = job.findIndex((command) => command.name === 'pulse');
  if (drawer) {
    assert.ok(pulse > 0 && pulse < firstRaster, 'the drawer pulse before the image');
    assert.deepEqual(job[pulse].bytes, PULSE);
  } else {
    assert.equal(pulse, -1, 'no drawer pulse');
  }
  assert.equal(names.at(-1), 'cut');
  const image = rasterImage(job);
  assert.equal(image.width, 576);
  assert.ok(image.height > 300, `a receipt's length (${image.height} rows)`);
  assert.ok(image.inkedRows() > image.height / 3, 'rows of ink');
  return image;
}

describe('the receipt printer in the shell', () => {
  let root;
  let session;
  let server;
  let printer;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'tarvik-receipt-printer-'));
    server = await startBackoffice();
    // Answers DLE EOT: online, paper present.
    printer = await startFakePrinter({ status: { 2: 0x12, 4: 0x12 } });
    const compiledIn = new URL(readFileSync(join(BUILD_DIR, 'page-api-base.txt'), 'utf8').trim()).origin;
    session = await startSession({
      env: {
        XDG_DATA_HOME: join(root, 'data'),
        XDG_CACHE_HOME: join(root, 'cache'),
        MESA_SHADER_CACHE_DISABLE: 'true',
      },
      args: ['--receipt-printer', `tcp://127.0.0.1:${printer.port}`, '--rewrite-origin', compiledIn, server.url],
    });
    await openSignedIn(session, (await signIn(server)).storage);
  });

  after(async () => {
    await session?.quit();
    await server?.stop();
    await printer?.stop();
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  });

  it('prints a cash sale by itself with the drawer pulse first, and a card sale without it', async () => {
    assert.equal(await session.execute('return window.__TARVIK__.receiptPrinter.paperWidth'), 80);
    await sell(session, 'cash');
    await waitFor(() => printer.jobs().length === 1, { timeout: 20000, what: 'the printed receipt' });
    checkReceipt(printer.jobs()[0], { drawer: true });
    assert.deepEqual(
      printer.connections[0].chunks[0].bytes.subarray(0, 6),
      Buffer.from([0x10, 0x04, 0x02, 0x10, 0x04, 0x04]),
      'the status is asked first',
    );

    await closeReceipt(session);
    await sell(session, 'card');
    await waitFor(() => printer.jobs().length === 2, { timeout: 20000, what: 'the card receipt' });
    checkReceipt(printer.jobs()[1], { drawer: false });
    const errors = (await toasts(session)).filter(([type]) => type === 'error');
    assert.deepEqual(errors, []);
  });

  it('keeps the sale when the printer is away, names the cause, and prints once on retry', async () => {
    await closeReceipt(session);
    await printer.stop();
    printer.reset();
    const before = (await server.sales()).length;
    await sell(session, 'cash');
    await waitFor(async () => (await toasts(session)).some(([, title]) => title === 'Receipt Not Printed'), {
      timeout: 20000,
      what: 'the printer toast',
    });
    const [, , message] = (await toasts(session)).find(([, title]) => title === 'Receipt Not Printed');
    assert.match(message, /refused the connection/);
    assert.match(message, /Print Receipt/);
    assert.equal((await server.sales()).length, before + 1, 'the sale was delivered');

    await printer.start();
    assert.equal(await session.execute(press, '#print-receipt'), true);
    await waitFor(() => printer.jobs().length === 1, { timeout: 20000, what: 'the retried receipt' });
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(printer.jobs().length, 1, 'printed once');
    checkReceipt(printer.jobs()[0], { drawer: true });
  });

  it('reports paper out from the printer status as a toast, and prints nothing', async () => {
    await printer.stop();
    const out = await startFakePrinter({ port: printer.port, status: { 2: 0x32, 4: 0x72 } });
    try {
      assert.equal(await session.execute(press, '#print-receipt'), true);
      await waitFor(async () => (await toasts(session)).some(([, , message]) => /Printer out of paper/.test(message)), {
        timeout: 20000,
        what: 'the paper-out toast',
      });
      assert.deepEqual(out.jobs(), [], 'only the status was asked');
    } finally {
      await out.stop();
      await printer.start();
    }
  });

  it('opens the drawer on F8 without printing, for staff allowed to', async () => {
    await closeReceipt(session);
    printer.reset();
    await session.execute(`${ROOT}.authStore.abilities = ['*']; return null`);
    await session.execute(
      "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F8', bubbles: true })); return null",
    );
    await waitFor(() => printer.jobs().length === 1, { timeout: 20000, what: 'the drawer kick' });
    const [job] = printer.jobs();
    assert.deepEqual(
      job.map((command) => command.name),
      ['init', 'pulse'],
    );
  });

  it('logs every drawer opening with its cause: the sale, the retry that opened it, the drawer action', async () => {
    const log = join(root, 'data', 'com.tarvikpos.pointofsale', 'drawer.log');
    // Written once the printer took the job, a moment after its bytes arrived.
    const read = () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n') : []);
    await waitFor(() => read().length >= 3, { what: 'three lines in the drawer log' });
    const lines = read();
    assert.deepEqual(
      lines.map((line) => line.split('\t')[1]),
      ['sale', 'reprint', 'open-drawer'],
      lines.join('\n'),
    );
    for (const [index, line] of lines.entries()) {
      assert.match(line, new RegExp(`^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\t[a-z-]+\\t\\S+\\t${index + 1}$`));
    }
    assert.equal(lines[2].split('\t')[2], '-', 'no sale for the drawer action');
  });

  it('gives a frame inside the page no bridge, and refuses the printer messages it sends', async () => {
    printer.reset();
    const result = await session.evaluate(`
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      await new Promise((resolve) => setTimeout(resolve, 200));
      const inner = frame.contentWindow;
      const port = inner.webkit?.messageHandlers?.tarvikReceiptPrinter;
      let refused = 'no port';
      if (port) {
        try {
          await port.postMessage(JSON.stringify({ op: 'drawer', cause: 'open-drawer' }));
          refused = 'answered';
        } catch (error) {
          refused = String(error?.message ?? error);
        }
      }
      frame.remove();
      return { bridge: typeof inner.__TARVIK__, top: typeof window.__TARVIK__, refused };
    `);
    assert.equal(result.top, 'object', 'the top frame has the bridge');
    assert.equal(result.bridge, 'undefined', 'the frame has none');
    // WebKit gives every frame the message port; the shell refuses what
    // does not come through the top frame's bridge.
    assert.match(result.refused, /not a receipt printer request from the register/);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual(printer.jobs(), [], 'no drawer kick from the frame');
  });
});
