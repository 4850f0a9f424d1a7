// Money in Chromium against the reference back office: line and order
// discounts and the store's tax agree on screen, in the payment dialog, on
// the overlay, on the receipt, in the sale record and in the back office's
// report; the payment dialog's method keys.
import { describe, it, before, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BUILD_DIR, useRig } from './fixtures.js';
import { signIn } from '../tests/support/backoffice.js';
import { checkoutScreen, expectText, row, seedStorage, until } from './checkout-flow.js';

const run = promisify(execFile);
const DB = join(tmpdir(), `tarvik-e2e-money-${process.pid}.db`);

async function admin(...args) {
  const { stdout } = await run(join(BUILD_DIR, 'tarvik-backoffice'), [...args, '--db', DB]);
  return stdout;
}

describe('money', () => {
  const rig = useRig({ server: { db: DB } });
  let session;
  let page;
  let screen;

  before(async () => {
    session = await signIn(rig.server);
    await rig.context.route(
      (url) => url.origin !== rig.server.url,
      (route) => route.abort(),
    );
    // The demo's store with a tax rate of 7.5 %.
    const taxed = session.stores.find((store) => store.tax_rate === 0.075);
    await seedStorage(rig.context, { ...session.storage, store: JSON.stringify(taxed) });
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
    await page?.close();
  });

  const sales = async () => (await rig.server.sales()).filter((sale) => sale.recorded);

  it('charges line and order discounts with the store tax alike everywhere, to the cent', async () => {
    for (const name of ['Orange Juice', 'Orange Juice', 'Cola']) await screen.tile(name).click();
    const juice = page.getByRole('listitem').filter({ hasText: 'Orange Juice' });
    await juice.getByPlaceholder('Disc.').fill('100');
    await page.getByLabel('Discount %').fill('10');
    // Lines 2 x 1200 - 100 = 2300 and 350: 2650; 10 % off is 265; 7.5 % tax
    // on 2385 is 178.875, to the cent 178.88; the total 2563.88.
    await expectText(juice.getByText('₦2300.00', { exact: true }), '₦2300.00');
    const summary = page.locator('#pay-now').locator('xpath=..');
    await expectText(row(summary, 'Subtotal'), 'Subtotal ₦2650.00');
    await expectText(row(summary, 'Discount (10%)'), 'Discount (10%) -₦265.00');
    await expectText(row(summary, 'Tax (7.5%)'), 'Tax (7.5%) ₦178.88');
    await expectText(row(summary, 'Total Amount'), 'Total Amount ₦2563.88');

    await screen.payNow().click();
    await expectText(screen.totalDue(), '₦2563.88');
    assert.equal(await screen.cash().inputValue(), '2564');
    assert.equal(await screen.completeSale(), '₦2563.88');

    const receipt = screen.printable();
    await expectText(row(receipt, 'Subtotal:'), 'Subtotal: ₦2650.00');
    await expectText(row(receipt, 'Discount (10%):'), 'Discount (10%): -₦265.00');
    await expectText(row(receipt, 'Tax (7.5%):'), 'Tax (7.5%): ₦178.88');
    await expectText(row(receipt, 'TOTAL:'), 'TOTAL: ₦2563.88');
    await expectText(row(receipt, 'Change:'), 'Change: ₦0.12');
    // The line discount under its line.
    await expectText(
      receipt.getByText('Discount', { exact: true }).filter({ visible: true }).locator('xpath=..'),
      'Discount -₦100.00',
    );

    const [sale] = await sales();
    const record = sale.sale;
    assert.deepEqual([record.subtotal, record.discount_total, record.total, record.store_id], [2650, 265, 2563.88, 2]);
    assert.deepEqual(
      record.products.map((line) => line.discount),
      [100, 0],
    );

    const report = JSON.parse(await admin('report', '--date', record.sold_at.slice(0, 10), '--format', 'json'));
    assert.equal(report.total, 2563.88);
    assert.equal(report.flagged, 0, 'the back office finds the same total');
  });

  it('opens on cash, names the method keys, and pays a card sale only from its Confirm button', async () => {
    await screen.tile('Cola').click();
    await screen.payNow().click();
    await screen.dialog().waitFor({ state: 'visible' });
    for (const [method, key] of [
      ['cash', 'Alt+1'],
      ['card', 'Alt+2'],
      ['qr', 'Alt+3'],
    ]) {
      assert.equal(await screen.method(method).getAttribute('aria-keyshortcuts'), key);
      await screen.method(method).getByText(key, { exact: true }).waitFor();
    }
    assert.equal(await screen.method('cash').getAttribute('aria-checked'), 'true');

    await screen.cash().focus();
    await page.keyboard.press('Alt+2');
    await until(async () => assert.equal(await screen.method('card').getAttribute('aria-checked'), 'true'));
    await page.keyboard.press('Enter');
    await page.keyboard.press('Alt+3');
    await until(async () => assert.equal(await screen.method('qr').getAttribute('aria-checked'), 'true'));
    await page.keyboard.press('Enter');
    // Back on cash, Enter in the cash field pays: the keys above reached the dialog.
    await page.keyboard.press('Alt+1');
    await until(async () => assert.equal(await screen.method('cash').getAttribute('aria-checked'), 'true'));
    assert.equal(await screen.dialog().isVisible(), true, 'no Enter paid the card or QR sale');
    assert.deepEqual(await sales(), []);
    await screen.cash().waitFor({ state: 'visible' });
    await screen.cash().focus();
    await page.keyboard.press('Enter');
    await screen.receipt().waitFor({ state: 'visible' });
    assert.deepEqual(
      (await sales()).map((sale) => sale.sale.payment_method),
      ['cash'],
    );
  });
});
