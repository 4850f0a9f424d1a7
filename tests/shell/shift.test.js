// A shift's core in the shell's own window against the real back office and
// a fake receipt printer: the cashier signs in by PIN and opens the shift
// with a float, sells for cash and card, refunds a cash sale (approved by
// the supervisor's PIN), pays cash in and out, and closes the shift blind.
// The drawer opened once for each cash sale, cash refund and cash move, and
// the Z report's figures are the back office's for that shift.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BACKOFFICE, BUILD_DIR, signIn, startBackoffice } from '../support/backoffice.js';
import { startFakePrinter } from '../support/fake-printer.js';
import { openSignedIn, startSession, waitFor } from './webdriver.js';

const run = promisify(execFile);
const ROOT = "Alpine.$data(document.querySelector('[x-data]'))";

// Presses a visible, enabled element of the page.
const PRESS = `const el = document.querySelector(arguments[0]);
  if (!el || el.offsetParent === null || el.disabled) return false;
  el.click();
  return true;`;
// Presses the visible button whose text holds arguments[1], inside arguments[0].
const PRESS_TEXT = `const scope = document.querySelector(arguments[0]) ?? document;
  const button = [...scope.querySelectorAll('button')].find(
    (el) => el.offsetParent !== null && !el.disabled && el.textContent.includes(arguments[1]));
  if (!button) return false;
  button.click();
  return true;`;
// Types a value into a field (or chooses it in a list) as the framework hears it.
const FILL = `const el = document.querySelector(arguments[0]);
  if (!el || el.offsetParent === null) return false;
  el.value = arguments[1];
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return true;`;
const KEY = "window.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], bubbles: true })); return null";

function localDate(ms) {
  const date = new Date(ms);
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

describe('a shift in the shell', () => {
  let root;
  let db;
  let server;
  let printer;
  let session;
  const startedAt = Date.now();

  const press = (selector, what = selector) =>
    waitFor(() => session.execute(PRESS, selector), { timeout: 20000, what });
  const pressText = (scope, text) =>
    waitFor(() => session.execute(PRESS_TEXT, scope, text), { timeout: 20000, what: `the button "${text}"` });
  const fill = (selector, value) =>
    waitFor(() => session.execute(FILL, selector, String(value)), { timeout: 20000, what: selector });
  const shown = (selector) =>
    session.execute(
      'const el = document.querySelector(arguments[0]); return !!el && getComputedStyle(el).display !== "none"',
      selector,
    );
  const waitShown = (selector, timeout = 20000) => waitFor(() => shown(selector), { timeout, what: selector });
  const waitHidden = (selector) => waitFor(async () => !(await shown(selector)), { timeout: 20000, what: selector });
  const pulses = () => printer.jobs().filter((job) => job.some((command) => command.name === 'pulse')).length;
  const admin = async (...args) => (await run(BACKOFFICE, [...args, '--db', db])).stdout;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'tarvik-shell-shift-'));
    db = join(root, 'office.db');
    server = await startBackoffice({ db });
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
    // Tunde is a cashier: his refund needs the supervisor's approval.
    const tunde = server.staff.find((member) => member.email === 'tunde@example.com');
    await openSignedIn(session, (await signIn(server, { staff: tunde })).storage);
  });

  after(async () => {
    await session?.quit();
    await server?.stop();
    await printer?.stop();
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  });

  async function sell(names, method) {
    for (const name of names) await press(`[aria-label="Products"] button[aria-label^="${name}, "]`, name);
    await press('#pay-now');
    await press(`#checkout-dialog [data-method="${method}"]`);
    await press('#submit-sale');
    await waitFor(() => session.execute(`return ${ROOT}.showReceiptModal`), { timeout: 20000, what: 'the receipt' });
    const receipt = await session.execute(`return ${ROOT}.lastReceipt.transaction_id`);
    await press('#receipt-dialog button[title="Close"]');
    await waitHidden('#receipt-dialog');
    return receipt;
  }

  async function cashMove(type, amount, reason) {
    await pressText('header', 'Tunde Bello');
    await press('#cash-move');
    await waitShown('#cash-move-dialog');
    await press(`#cash-move-dialog input[value="${type}"]`);
    await fill('#cash-move-amount', amount);
    await fill('#cash-move-reason', reason);
    await press('#confirm-cash-move');
    await waitHidden('#cash-move-dialog');
  }

  it('opens the drawer for each cash sale, cash refund and cash move, and closes to the figures the back office holds', async () => {
    // The PIN sign-in offers the shift: opened with a float of 5000.
    await pressText('header', 'Tunde Bello');
    await pressText('body', 'Lock Terminal');
    for (const digit of '2580') await press(`[data-pin-pad] button[aria-label="${digit}"]`, `PIN key ${digit}`);
    await waitShown('#open-shift-dialog');
    await fill('#opening-float', 5000);
    await press('#confirm-open-shift');
    await waitHidden('#open-shift-dialog');

    const first = await sell(['Orange Juice'], 'cash');
    await sell(['Cola'], 'card');
    await sell(['Cola', 'Cola'], 'cash');

    // The first cash sale's juice back, in cash.
    await session.execute(KEY, 'F6');
    await waitShown('#returns-dialog');
    await fill('#returns-code', first);
    await pressText('#returns-dialog form', 'Find');
    await fill('#returns-dialog [data-return-line="0"] input', 1);
    await fill('#returns-method', 'cash');
    const kemi = server.staff.find((member) => member.email === 'kemi@example.com');
    const kemiId = await session.execute(
      `return String(${ROOT}.refundApprovers.find((member) => member.email === arguments[0]).id)`,
      kemi.email,
    );
    await fill('#approver', kemiId);
    await fill('#approver-pin', kemi.pin);
    await pressText('#returns-dialog', 'Approve');
    await waitFor(() => session.execute(`return ${ROOT}.returnsApprover !== null`), { what: 'the approval' });
    await press('#confirm-refund');
    await waitFor(() => session.execute(`return ${ROOT}.lastReceipt?.title === 'REFUND'`), {
      timeout: 20000,
      what: 'the refund receipt',
    });
    await press('#receipt-dialog button[title="Close"]');
    await waitHidden('#receipt-dialog');

    await cashMove('in', 1000, 'Change from the bank');
    await cashMove('out', '250.50', 'Cleaner');

    // The blind close.
    await session.execute(KEY, 'F10');
    await waitShown('#close-shift-dialog');
    assert.doesNotMatch(
      await session.execute("return document.querySelector('#close-shift-dialog').innerText"),
      /Expected/,
    );
    await fill('#counted-total', 6000);
    await press('#confirm-count');
    await waitShown('#close-shift-dialog [data-report="z"]');
    const zText = await session.execute(
      'return document.querySelector(\'#close-shift-dialog [data-report="z"]\').innerText',
    );
    const zRow = (label) => {
      const match = new RegExp(`${label}:\\s*(-?)₦?([\\d.]+)`).exec(zText);
      assert.ok(match, `${label} in ${zText}`);
      return Number(`${match[1]}${match[2]}`);
    };

    // Two cash sales, one cash refund, two cash moves: five openings, no more.
    await waitFor(() => pulses() >= 5, { timeout: 20000, what: 'five drawer openings' });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(pulses(), 5, `${pulses()} drawer openings`);

    // The shift reaches the back office through the queue; it closed on the
    // day the test began or the one it ended on.
    let shift;
    await waitFor(
      async () => {
        const days = new Set([localDate(startedAt), localDate(Date.now())]);
        const listed = [];
        for (const day of days)
          listed.push(...JSON.parse(await admin('shifts', 'list', '--format', 'json', '--date', day)));
        shift = listed[0];
        return listed.length === 1;
      },
      { timeout: 30000, interval: 500, what: 'the shift at the back office' },
    );
    assert.equal(shift.float, 5000);
    assert.equal(shift.sales, 3);
    assert.equal(shift.refund_count, 1);
    assert.equal(zRow('Sales'), shift.sales);
    assert.equal(zRow('Refunds'), shift.refund_count);
    assert.equal(zRow('Gross'), shift.gross);
    assert.equal(zRow('Refunded'), -shift.refunds);
    assert.equal(zRow('Net'), shift.net);
    assert.equal(zRow('Cash expected'), shift.expected);
    assert.equal(zRow('Cash counted'), shift.counted);
    assert.equal(shift.counted, 6000);
    // Orange Juice 1200 and two Colas at 350 in cash, the juice back: the
    // float, plus 1200 + 700 - 1200, plus 1000 in, less 250.50 out.
    assert.equal(shift.by_payment.cash, 700);
    assert.equal(shift.expected, 5000 + 700 + 1000 - 250.5);
    assert.deepEqual(
      shift.cash_moves.map(({ type, amount }) => [type, amount]),
      [
        ['in', 1000],
        ['out', 250.5],
      ],
    );
    // The supervisor's approval reached the back office with its proof, and
    // the refund's figures are the back office's own.
    assert.doesNotMatch(await admin('sales', '--flagged'), /approval|refund amount/);
  });
});
