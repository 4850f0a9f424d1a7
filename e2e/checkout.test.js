// Sales in Chromium against the reference back office: cash, card and QR,
// change and too little cash, the receipt, sales taken offline and sent when
// the network returns, a re-sent sale the server already holds, and the
// shift figures.
import { describe, it, before, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { ROOT, useRig } from './fixtures.js';
import { signIn } from '../tests/support/backoffice.js';
import { checkoutScreen, expectText, row, seedStorage, textOf, until } from './checkout-flow.js';
import { typeAsReader } from './reader.js';

const ARTIFACTS = join(ROOT, 'test-results');
const run = promisify(execFile);

describe('checkout', () => {
  const rig = useRig();
  let session;
  let page;
  let screen;

  before(async () => {
    session = await signIn(rig.server);
    await rig.context.route(
      (url) => url.origin !== rig.server.url,
      (route) => route.abort(),
    );
    await seedStorage(rig.context, session.storage);
  });

  beforeEach(async () => {
    await rig.server.reset();
    page = await rig.context.newPage();
    page.setDefaultTimeout(8000);
    await page.goto(`${rig.server.url}/`);
    screen = checkoutScreen(page);
    await screen.tile('Orange Juice').waitFor();
  });

  afterEach(async () => {
    await rig.context.setOffline(false);
    await page?.close();
  });

  const serverSales = async () => (await rig.server.sales()).filter((sale) => sale.recorded);

  it('keeps an amount typed as fast as a code reader into Cash Tendered, and Enter pays with it', async () => {
    await screen.startSale(['Orange Juice']);
    // The field as the dialog opens on it: focused, its preset selected.
    await screen.cash().focus();
    await typeAsReader(page, '5000');
    await screen.receipt().waitFor({ state: 'visible' });
    await expectText(row(screen.printable(), 'Tendered:'), 'Tendered: ₦5000.00');
    await expectText(row(screen.printable(), 'Change:'), 'Change: ₦3800.00');
    assert.doesNotMatch(await textOf(screen.toasts()), /Not Found/);
    await until(async () => assert.equal((await serverSales()).length, 1));
  });

  it('takes a cash sale: too little cash refused, change shown, receipt with tender and change', async () => {
    await screen.startSale(['Orange Juice', 'Orange Juice', 'Cola']);
    assert.equal(await screen.cash().inputValue(), '2750');
    await expectText(screen.totalDue(), '₦2750.00');
    await expectText(screen.dialog().getByText(/^Cash Tendered/), 'Cash Tendered (₦)');

    await screen.cash().fill('2749.99');
    await expectText(screen.change(), '₦0.00');
    await screen.submit().click();
    await until(async () =>
      assert.match(await textOf(screen.toasts()), /Insufficient Amount Cash given is less than total price\./),
    );
    assert.equal(await screen.dialog().isVisible(), true);
    assert.deepEqual(await rig.server.sales(), []);

    await screen.cash().fill('3000');
    await expectText(screen.change(), '₦250.00');
    assert.equal(await screen.completeSale(), '₦2750.00');

    const receipt = screen.printable();
    // The header is the chosen store's: its name, address and phone, nothing invented.
    assert.equal(await receipt.locator('p').first().textContent(), 'Ikeja Main Store');
    await receipt.getByText('12 Allen Avenue, Ikeja', { exact: true }).waitFor();
    await receipt.getByText('Tel: +234 801 234 5678', { exact: true }).waitFor();
    const receiptNumber = await textOf(receipt.getByText(/^\d+-\d{6}$/));
    await expectText(row(receipt, 'Receipt #:'), `Receipt #: ${receiptNumber}`);
    await expectText(row(receipt, 'Cashier:'), 'Cashier: Amara Okafor');
    await expectText(row(receipt, 'Customer:'), 'Customer: Walk-in Customer');
    await expectText(row(receipt, '2 x ₦1200.00'), 'Orange Juice ₦2400.00 2 x ₦1200.00');
    await expectText(row(receipt, 'Tax (0%):'), 'Tax (0%): ₦0.00');
    await expectText(row(receipt, 'TOTAL:'), 'TOTAL: ₦2750.00');
    await expectText(row(receipt, 'Tendered:'), 'Tendered: ₦3000.00');
    await expectText(row(receipt, 'Change:'), 'Change: ₦250.00');
    assert.equal(await receipt.getByText('Discount:', { exact: true }).isVisible(), false);
    await mkdir(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'checkout-receipt.png') });

    // Printed, only the receipt reaches the 80 mm roll.
    const pdf = join(ARTIFACTS, 'checkout-receipt.pdf');
    await page.pdf({ path: pdf, preferCSSPageSize: true });
    const info = (await run('pdfinfo', [pdf])).stdout;
    const [, width] = /Page size:\s+([\d.]+) x/.exec(info);
    assert.ok(Math.abs(Number(width) - (80 / 25.4) * 72) < 1, `80 mm wide: ${info}`);
    const printed = (await run('pdftotext', ['-layout', pdf, '-'])).stdout;
    assert.match(printed, /TOTAL:\s+₦2750\.00/);
    assert.match(printed, /Thank You for Shopping!/);
    assert.match(printed, /Tel: \+234 801 234 5678/);
    assert.doesNotMatch(printed, /Thermal Receipt Preview|Print Receipt|Orange Juice\s+₦1200 /);

    const [sale] = await serverSales();
    assert.equal(sale.arrivals, 1);
    // The receipt number is the terminal's number and the record's sequence.
    assert.equal(receiptNumber, `${session.terminal_id}-${String(sale.sale.sequence).padStart(6, '0')}`);
    assert.match(sale.sale.chain, /^[0-9a-f]{64}$/);
    assert.deepEqual(
      [
        sale.sale.payment_method,
        sale.sale.total,
        sale.sale.subtotal,
        sale.sale.products.length,
        sale.sale.customer_name,
      ],
      ['cash', 2750, 2750, 2, null],
    );
    assert.deepEqual(await screen.queue(), []);
    await screen.closeReceipt();
    await page.getByText('Cart is currently empty').waitFor();
  });

  it('takes card and QR sales without tender lines, and opens on cash for the next sale', async () => {
    await screen.startSale(['Cola'], { method: 'card' });
    await screen.dialog().getByText('Tap or insert card on wireless terminal reader').waitFor();
    assert.equal(await screen.cash().isVisible(), false);
    await screen.completeSale();
    await expectText(row(screen.printable(), 'Payment Method:'), 'Payment Method: CARD');
    assert.equal(await screen.printable().getByText('Tendered:').count(), 0);
    await screen.closeReceipt();

    await screen.tile('Sliced Bread').click();
    await screen.payNow().click();
    assert.equal(await screen.method('cash').getAttribute('aria-checked'), 'true', 'cash after a card sale');
    await screen.method('qr').click();
    await screen.dialog().getByText('Scan QR Code with mobile wallet app').waitFor();
    await screen.completeSale();
    await expectText(row(screen.printable(), 'Payment Method:'), 'Payment Method: QR');

    const sales = await serverSales();
    assert.deepEqual(
      sales.map((s) => [s.sale.payment_method, s.sale.total]),
      [
        ['card', 350],
        ['qr', 1100],
      ],
    );
    assert.notEqual(sales[0].transaction_id, sales[1].transaction_id, 'each sale has its own transaction id');
  });

  it('queues sales taken offline and sends them once, in order, when the network returns', async () => {
    await rig.context.setOffline(true);
    await expectText(page.locator('header').getByText('Offline Mode (Cached)'), 'Offline Mode (Cached)');
    await screen.sell(['Orange Juice']);
    await screen.sell(['Cola', 'Cola'], { method: 'card' });
    await expectText(screen.syncControl(), 'Offline');
    const queued = await screen.queue();
    assert.deepEqual(
      queued.map((e) => [e.state, e.total, e.attempts]),
      [
        ['unresolved', 1200, 0],
        ['unresolved', 700, 0],
      ],
    );

    await page.locator('#pending-button').click();
    const cards = screen.pendingDialog().getByRole('listitem');
    await until(async () => assert.equal(await cards.count(), 2));
    await expectText(cards.first().locator('div').first(), 'Walk-in Customer ₦1200.00');
    await expectText(cards.nth(1).getByText(/item\(s\)$/), '1 item(s)');
    await screen.pendingDialog().getByRole('button', { name: 'Close', exact: true }).click();

    await rig.context.setOffline(false);
    await until(async () => assert.match(await textOf(screen.toasts()), /Connected! 2 sale\(s\) ready to sync\.\.\./));
    await until(async () => assert.deepEqual(await screen.queue(), []), 8000);
    await expectText(screen.syncControl(), 'Synced');
    const sales = await serverSales();
    assert.deepEqual(
      sales.map((s) => [s.transaction_id, s.arrivals, s.sale.total]),
      queued.map((e) => [e.transaction_id, 1, e.total]),
    );
  });

  it('drops a queued sale the server already holds, keeps one it refuses, and sends that on a confirmed sync', async () => {
    await rig.context.setOffline(true);
    await screen.sell(['Cola']);
    await screen.sell(['Sliced Bread']);
    const [held, refused] = await screen.queue();

    // The first sale reached the server before (its answer was lost); the
    // second is refused with 422 at its first re-send.
    const direct = await fetch(`${rig.server.apiUrl}/new-sale`, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        Accept: 'application/json',
        Authorization: `Bearer ${session.token}`,
      },
      body: JSON.stringify(held),
    });
    assert.equal(direct.status, 201);
    await rig.server.fault({ path: '/new-sale', delay_ms: 1, count: 1 });
    await rig.server.fault({
      path: '/new-sale',
      status: 422,
      body: JSON.stringify({ message: 'The given data was invalid.' }),
      count: 1,
    });

    await rig.context.setOffline(false);
    await until(
      async () =>
        assert.deepEqual(
          (await screen.queue()).map((e) => [e.transaction_id, e.state, e.error_status, e.attempts]),
          [[refused.transaction_id, 'failed', 422, 1]],
        ),
      8000,
    );
    const heldOnServer = (await rig.server.sales()).find((s) => s.transaction_id === held.transaction_id);
    assert.deepEqual([heldOnServer.recorded, heldOnServer.arrivals], [true, 2]);

    await page.locator('#pending-button').click();
    await expectText(screen.pendingDialog().getByText(/^Refused by server/), 'Refused by server (422)');
    // The dialog's "Sync Now" leads to the same confirmation as the header's control.
    await screen.pendingDialog().getByRole('button', { name: 'Sync Now' }).click();
    await screen.syncDialog().waitFor({ state: 'visible' });
    await expectText(row(screen.syncDialog(), 'Status:'), 'Status: 🟢 Connected');
    await expectText(row(screen.syncDialog(), 'Pending:'), 'Pending: 1 transaction(s)');
    await screen.syncDialog().getByRole('button', { name: 'Sync Now' }).click();
    await until(async () =>
      assert.match(await textOf(screen.toasts()), /Sync Complete Pending sales successfully synced to backend\./),
    );
    assert.deepEqual(await screen.queue(), []);
    const sales = await serverSales();
    assert.deepEqual(sales.map((s) => s.transaction_id).sort(), [held.transaction_id, refused.transaction_id].sort());
  });

  it('counts every completed sale in the shift report, delivered or queued', async () => {
    await screen.sell(['Orange Juice'], { cash: 2000 });
    await screen.sell(['Cola'], { method: 'card' });
    await rig.context.setOffline(true);
    await screen.sell(['Sliced Bread', 'Sliced Bread'], { method: 'qr' });

    await page.locator('#shift-button').click();
    const report = screen.shiftDialog();
    await report.waitFor({ state: 'visible' });
    const tile = (figure) => report.locator(`[data-figure="${figure}"]`);
    await expectText(tile('total-revenue'), 'TOTAL REVENUE ₦3750.00');
    await expectText(tile('transactions'), 'TRANSACTIONS 3');
    await expectText(tile('items-sold'), 'ITEMS SOLD 4');
    await expectText(tile('average-sale'), 'AVERAGE SALE ₦1250.00');
    await expectText(row(report, 'Cash In Drawer:'), 'Cash In Drawer: ₦1200.00');
    await expectText(row(report, 'Card Terminal:'), 'Card Terminal: ₦350.00');
    await expectText(row(report, 'Digital / QR:'), 'Digital / QR: ₦2200.00');
    await page.screenshot({ path: join(ARTIFACTS, 'checkout-shift-report.png') });
    await report.getByRole('button', { name: 'Close Report' }).click();
    await report.waitFor({ state: 'hidden' });
  });
});
