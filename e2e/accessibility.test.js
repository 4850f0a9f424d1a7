// WCAG 2.1 A and AA checks by axe-core in Chromium on every screen and
// dialog: the pairing form, the PIN step, the register with basket lines,
// and each dialog over it. Only the findings listed in ACCEPTED may remain,
// each tied to the fixed setting of the theme or the page that causes it.
import { describe, it, before, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, signIn, stayOnLoopback, useRig } from './fixtures.js';
import { tileName } from './checkout-flow.js';
import { axeFindings } from './axe.js';

// Rule id -> the fixed setting it comes from.
const ACCEPTED = {
  'color-contrast':
    "the theme's fixed colours: muted text (#94a3b8 dark, #6b7280 light), accent and tinted labels on the glass and surface colours, white on the accent and success fills",
  'meta-viewport': "the page's fixed zoom setting: a viewport the user cannot zoom (user-scalable=no)",
};

describe('accessibility', () => {
  const rig = useRig();
  let signedIn;
  let page;

  before(async () => {
    signedIn = await signIn(rig.server);
    await stayOnLoopback(rig);
  });

  afterEach(async () => {
    await page?.close();
  });

  async function open(entries) {
    page = await openPage(rig, entries);
  }

  // The findings outside ACCEPTED, as "rule: target" lines.
  async function findings() {
    // Let entry animations finish, so colours are measured as they settle.
    await page.waitForTimeout(400);
    return axeFindings(page, ACCEPTED);
  }

  const tile = (name) => page.getByRole('region', { name: 'Products' }).getByRole('button', { name: tileName(name) });
  const app = (script) =>
    page.evaluate(`(() => { const app = Alpine.$data(document.querySelector('[x-data]')); ${script} })()`);

  it('finds nothing on the pairing form', async () => {
    await open({});
    await page.getByRole('button', { name: 'Authenticate & Register Terminal' }).waitFor();
    assert.deepEqual(await findings(), []);
  });

  it('finds nothing on the PIN step', async () => {
    await open({ ...signedIn.storage, pos_is_locked: 'true' });
    await page.getByText('Verify your PIN').waitFor();
    assert.deepEqual(await findings(), []);
  });

  it('finds nothing on the register, empty and with basket lines', async () => {
    await open(signedIn.storage);
    await tile('Orange Juice').waitFor();
    assert.deepEqual(await findings(), [], 'empty basket');
    await tile('Orange Juice').click();
    await tile('Cola').click();
    assert.deepEqual(await findings(), [], 'with lines');
  });

  // Each dialog over a register with a line in its basket.
  const DIALOGS = [
    ['payment', '#checkout-dialog', 'app.openCheckout()'],
    ['success', '#success-overlay', 'app.lastSaleTotal = 1200; app.showSuccess = true'],
    ['receipt', '#receipt-dialog', 'app.showReceiptModal = true'],
    ['sync confirmation', '#sync-dialog', 'app.showSyncConfirmationModal = true'],
    ['pending sales', '#pending-dialog', 'app.pending_sales_modal = true'],
    ['shift report', '#shift-dialog', 'app.showShiftModal = true'],
    ['session', '[aria-labelledby="session-dialog-title"]', 'app.showLogoutModal = true'],
    ['device', '[aria-labelledby="devices-dialog-title"]', 'app.openDevicesModal()'],
  ];
  it('finds nothing in any dialog', async () => {
    await open(signedIn.storage);
    await tile('Orange Juice').click();
    for (const [name, selector, show] of DIALOGS) {
      await app(show);
      await page.locator(selector).waitFor({ state: 'visible' });
      if (name === 'device') await page.getByText('Loading device sessions').waitFor({ state: 'hidden' });
      if (name === 'receipt') {
        // A receipt of a finished sale.
        await app('app.lastReceipt = app.receiptFor(app.activeBasket(), { paymentMethod: "cash", taxRate: 0 })');
      }
      assert.deepEqual(await findings(), [], name);
      await page.keyboard.press('Escape');
      if (name === 'success') await app('app.showSuccess = false');
      await page.locator(selector).waitFor({ state: 'hidden' });
    }
  });
});
