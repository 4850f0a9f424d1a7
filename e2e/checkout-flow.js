// The sale flow as a cashier runs it in the page, for browser tests and the
// soak: fill the basket from tiles, pay, wait for the success overlay and
// the receipt. Locators go by the markup's stable ids and visible texts.
import { until, textOf, expectText } from './wait.js';
import { storedQueue } from '../tests/soak/page.mjs';

export { until, textOf, expectText };

// A product tile's accessible name: the product's name, then its code, price
// and stock.
export const tileName = (name) => new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}, `);

// The row that holds a label (exact text) and its value.
export const row = (container, label) => container.getByText(label, { exact: true }).locator('xpath=..');

// Local-storage entries every new page of the context starts with (a
// signed-in terminal, no queue, no sale journal); the page's own writes are
// kept across its reloads.
export async function seedStorage(context, entries) {
  await context.addInitScript((seed) => {
    if (sessionStorage.getItem('seeded')) return;
    indexedDB.deleteDatabase('tarvik-sales');
    localStorage.clear();
    for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
    sessionStorage.setItem('seeded', 'yes');
  }, entries);
}

export function checkoutScreen(page) {
  const screen = {
    tile: (name) => page.getByRole('region', { name: 'Products' }).getByRole('button', { name: tileName(name) }),
    payNow: () => page.locator('#pay-now'),
    dialog: () => page.locator('#checkout-dialog'),
    method: (method) => page.locator(`#checkout-dialog [data-method="${method}"]`),
    cash: () => page.locator('#cash-given'),
    change: () => page.locator('#checkout-dialog [data-figure="change"]'),
    totalDue: () => page.locator('#checkout-dialog [data-figure="total-due"]'),
    submit: () => page.locator('#submit-sale'),
    success: () => page.locator('#success-overlay'),
    receipt: () => page.locator('#receipt-dialog'),
    printable: () => page.locator('#printable-receipt'),
    syncControl: () => page.locator('#sync-control'),
    syncDialog: () => page.locator('#sync-dialog'),
    pendingDialog: () => page.locator('#pending-dialog'),
    shiftDialog: () => page.locator('#shift-dialog'),
    toasts: () => page.getByRole('status', { name: 'Notifications' }),
    // The queue as stored by the page.
    queue: () => page.evaluate(`(${storedQueue})()`),

    // Taps each named tile once, opens checkout, picks the method and, for
    // cash, types the amount (the preset stays when `cash` is undefined).
    async startSale(names, { method = 'cash', cash } = {}) {
      for (const name of names) await screen.tile(name).click();
      await screen.payNow().click();
      await screen.dialog().waitFor({ state: 'visible' });
      await screen.method(method).click();
      if (method === 'cash' && cash !== undefined) await screen.cash().fill(String(cash));
    },

    // Submits and waits through the success overlay to the receipt; returns
    // the overlay's total text.
    async completeSale() {
      await screen.submit().click();
      await screen.success().waitFor({ state: 'visible' });
      const total = await textOf(screen.success().locator('[data-figure="sale-total"]'));
      await screen.receipt().waitFor({ state: 'visible' });
      await screen.success().waitFor({ state: 'hidden' });
      return total;
    },

    async closeReceipt() {
      await screen.receipt().getByRole('button', { name: 'Close', exact: true }).click();
      await screen.receipt().waitFor({ state: 'hidden' });
    },

    async sell(names, options) {
      await screen.startSale(names, options);
      const total = await screen.completeSale();
      await screen.closeReceipt();
      return total;
    },
  };
  return screen;
}
