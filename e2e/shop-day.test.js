// A whole day at the counter in Chromium against the real back office: the
// cashier opens a shift with a float after the PIN sign-in, sells for cash,
// card and QR with line discounts, sells through an offline spell, takes
// three returns (by the receipt's QR code as a reader types it, by the
// receipt number, and a partial one) approved by the supervisor's PIN, pays
// cash in and out, and closes the shift blind. The Z report's figures are
// the back office's for that shift: `report` and `shifts list` agree.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BUILD_DIR, useRig } from './fixtures.js';
import { signIn } from '../tests/support/backoffice.js';
import { checkoutScreen, seedStorage, textOf, until } from './checkout-flow.js';

const run = promisify(execFile);
const BACKOFFICE = join(BUILD_DIR, 'tarvik-backoffice');
const dir = await mkdtemp(join(tmpdir(), 'tarvik-day-'));
const DB = join(dir, 'shop.db');

async function admin(...args) {
  return (await run(BACKOFFICE, [...args, '--db', DB])).stdout;
}

const now = new Date();
const DAY_START = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12);

function localDate(ms) {
  const date = new Date(ms);
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

describe('a day at the counter', () => {
  const rig = useRig({ server: { db: DB } });
  let page;
  let screen;

  before(async () => {
    // Tunde is a cashier: his refunds need the supervisor's approval.
    const tunde = rig.server.staff.find((member) => member.email === 'tunde@example.com');
    const session = await signIn(rig.server, { staff: tunde });
    await rig.context.route(
      (url) => url.origin !== rig.server.url,
      (route) => route.abort(),
    );
    await seedStorage(rig.context, session.storage);
    page = await rig.context.newPage();
    page.setDefaultTimeout(30_000);
    // The day runs on the page's clock from yesterday's local noon, so its
    // sales, refunds and shift share one day whenever the test runs.
    await page.clock.install({ time: DAY_START });
    await page.clock.resume();
    await page.goto(`${rig.server.url}/`);
    screen = checkoutScreen(page);
    await screen.tile('Orange Juice').waitFor();
  });

  after(async () => {
    await page?.close();
    await rm(dir, { recursive: true, force: true });
  });

  const overlay = () => page.getByRole('dialog', { name: 'Halvane POS Authentication' });
  const pinKey = (key) =>
    overlay().getByRole('group', { name: 'PIN pad' }).getByRole('button', { name: key, exact: true });
  const returns = () => page.locator('#returns-dialog');
  const lastSale = async () => {
    const recorded = (await rig.server.sales()).filter((sale) => sale.recorded && sale.sale.is_refund !== true);
    return recorded.at(-1).sale;
  };

  async function sale(names, method, { discount } = {}) {
    for (const name of names) await screen.tile(name).click();
    if (discount !== undefined) await page.locator('input[placeholder="Disc."]').first().fill(String(discount));
    await screen.payNow().click();
    await screen.dialog().waitFor({ state: 'visible' });
    await screen.method(method).click();
    await screen.completeSale();
    await screen.closeReceipt();
  }

  async function refund(find, quantities) {
    await page.keyboard.press('F6');
    await returns().waitFor({ state: 'visible' });
    await find();
    await returns().locator('[data-return-line]').first().waitFor();
    for (const [index, units] of Object.entries(quantities)) {
      await returns().locator(`[data-return-line="${index}"] input`).fill(String(units));
    }
    await returns().locator('#approver').selectOption({ label: 'Kemi Adeyemi' });
    await returns().locator('#approver-pin').fill('8642');
    await returns().getByRole('button', { name: 'Approve' }).click();
    await returns().getByText('Approved by Kemi Adeyemi').waitFor();
    await returns().locator('#confirm-refund').click();
    await screen.receipt().getByText('REFUND', { exact: true }).waitFor();
    await screen.closeReceipt();
  }

  it('runs from the float to the blind count, and the back office agrees with the Z report', async () => {
    // The PIN sign-in offers the shift.
    await page
      .locator('header')
      .getByRole('button', { name: /Tunde Bello/ })
      .click();
    await page.getByRole('button', { name: /Lock Terminal/ }).click();
    await overlay().getByText('Verify your PIN').waitFor();
    for (const digit of '2580') await pinKey(digit).click();
    const openShift = page.locator('#open-shift-dialog');
    await openShift.waitFor({ state: 'visible' });
    await page.locator('#opening-float').fill('5000');
    await page.locator('#confirm-open-shift').click();
    await openShift.waitFor({ state: 'hidden' });

    const methods = ['cash', 'card', 'qr'];
    for (let i = 0; i < 25; i += 1) {
      const names = i % 4 === 0 ? ['Orange Juice', 'Orange Juice'] : ['Cola'];
      await sale(names, methods[i % 3], i % 5 === 1 ? { discount: 100 } : {});
    }
    const byQr = await lastSale();

    // An offline spell: the back office cannot be reached for five sales.
    await page.route('**/new-sale', (route) => route.abort());
    for (let i = 0; i < 5; i += 1) await sale(['Cola'], methods[i % 3]);
    await page.unroute('**/new-sale');
    await page.locator('#sync-control').click();
    await page.locator('#sync-now').click();
    await until(async () => assert.equal((await screen.queue()).length, 0));

    // Returns: by the receipt's QR code typed by a reader into the field...
    await refund(
      async () => {
        await page.locator('#returns-code').focus();
        await page.keyboard.type(byQr.transaction_id, { delay: 0 });
        await page.keyboard.press('Enter');
      },
      { 0: 1 },
    );
    // ... by the receipt number typed ...
    const sales = (await rig.server.sales()).filter((entry) => entry.recorded && entry.sale.is_refund !== true);
    const typed = sales[0].sale;
    await refund(
      async () => {
        const terminal = await page.evaluate(
          () => window.Alpine.$data(document.querySelector('[x-data]')).authStore.terminal_id,
        );
        assert.ok(Number.isInteger(typed.sequence), 'the sale carries its number');
        await page.locator('#returns-code').fill(`${terminal}-${String(typed.sequence).padStart(6, '0')}`);
        await page.keyboard.press('Enter');
      },
      { 0: 1 },
    );
    // ... and a partial one: one of the two juices of that sale, again.
    await refund(
      async () => {
        await page.locator('#returns-code').fill(typed.transaction_id);
        await page.keyboard.press('Enter');
      },
      { 0: 1 },
    );
    // Nothing is left of that line to return.
    await page.keyboard.press('F6');
    await page.locator('#returns-code').fill(typed.transaction_id);
    await page.keyboard.press('Enter');
    await returns().getByText('sold 2, returned 2').waitFor();
    await returns().getByRole('button', { name: 'Cancel' }).click();

    // Cash in and out.
    for (const [type, amount, reason] of [
      ['in', '1000', 'Change from the bank'],
      ['out', '250.50', 'Cleaner'],
    ]) {
      await page
        .locator('header')
        .getByRole('button', { name: /Tunde Bello/ })
        .click();
      await page.locator('#cash-move').click();
      await page.locator(`#cash-move-dialog input[value="${type}"]`).check();
      await page.locator('#cash-move-amount').fill(amount);
      await page.locator('#cash-move-reason').fill(reason);
      await page.locator('#confirm-cash-move').click();
      await page.locator('#cash-move-dialog').waitFor({ state: 'hidden' });
    }

    const terminal = await page.evaluate(
      () => window.Alpine.$data(document.querySelector('[x-data]')).authStore.terminal_id,
    );

    // The blind close: no expected figure before the count.
    await page.keyboard.press('F10');
    const close = page.locator('#close-shift-dialog');
    await close.waitFor({ state: 'visible' });
    assert.doesNotMatch(await textOf(close), /Expected/);
    await page.locator('#counted-total').fill('20000');
    await page.locator('#confirm-count').click();
    const z = close.locator('[data-report="z"]');
    await z.waitFor();
    const zText = await textOf(z);
    const zRow = (label) => {
      const match = new RegExp(`${label}:\\s*(-?)₦?([\\d.]+)`).exec(zText);
      assert.ok(match, `${label} in ${zText}`);
      return Number(`${match[1]}${match[2]}`);
    };

    // The shift reaches the back office through the queue.
    const today = localDate(DAY_START.getTime());
    let shift;
    await until(async () => {
      const listed = JSON.parse(await admin('shifts', 'list', '--format', 'json', '--date', today));
      assert.equal(listed.length, 1);
      shift = listed[0];
    });
    const report = JSON.parse(await admin('report', '--format', 'json', '--date', today));
    assert.equal(zRow('Sales'), 30);
    assert.equal(zRow('Refunds'), 3);
    assert.equal(shift.sales, 30);
    assert.equal(shift.refund_count, 3);
    assert.equal(report.sales, 30);
    assert.equal(report.refund_count, 3);
    assert.equal(zRow('Gross'), shift.gross);
    assert.equal(zRow('Gross'), report.total);
    assert.equal(zRow('Refunded'), -shift.refunds);
    assert.equal(zRow('Net'), shift.net);
    assert.equal(zRow('Net'), report.net);
    assert.equal(zRow('Cash expected'), shift.expected);
    assert.equal(zRow('Cash counted'), 20000);
    assert.equal(shift.counted, 20000);
    assert.equal(shift.float, 5000);
    assert.equal(report.cash_difference, shift.difference);
    // Sales and refunds share the terminal's numbering: 33 receipts, no gap.
    const number = (n) => `${terminal}-${String(n).padStart(6, '0')}`;
    assert.match(zText, new RegExp(`First receipt:\\s*${number(1)}`));
    assert.match(zText, new RegExp(`Last receipt:\\s*${number(33)}`));
    assert.deepEqual([shift.first_receipt, shift.last_receipt], [number(1), number(33)]);
    assert.deepEqual([shift.first_sequence, shift.last_sequence], [1, 33]);
    const numbers = (await rig.server.sales())
      .filter((entry) => entry.recorded)
      .map((entry) => entry.sale.sequence)
      .sort((a, b) => a - b);
    assert.deepEqual(
      numbers,
      Array.from({ length: 33 }, (_, i) => i + 1),
    );
    assert.equal(report.shifts, 1);
    assert.deepEqual(
      shift.cash_moves.map(({ type, amount, reason }) => [type, amount, reason]),
      [
        ['in', 1000, 'Change from the bank'],
        ['out', 250.5, 'Cleaner'],
      ],
    );
    // Expected cash: the float, cash sales less cash refunds, cash in less out.
    assert.equal(shift.expected, Math.round((5000 + shift.by_payment.cash + 1000 - 250.5) * 100) / 100);
    // verify finds every receipt, unaltered (it exits 1 on a repeat or a broken link).
    const verified = JSON.parse(await admin('verify', '--format', 'json'));
    const mine =
      verified.find((entry) => String(entry.terminal_id ?? entry.terminal) === String(terminal)) ?? verified[0];
    assert.deepEqual(
      [mine.last_sequence, mine.missing, mine.repeats, mine.broken],
      [33, [], [], []],
      JSON.stringify(verified),
    );
    await close.getByRole('button', { name: 'Done' }).click();
  });
});
