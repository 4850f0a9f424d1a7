// The register by keyboard alone in Chromium against the reference back
// office: a whole sale from the PIN to the receipt, baskets by shortcut,
// quantities from a focused basket line, and for every dialog where the
// focus lands, that Tab stays inside, that Escape closes it and where the
// focus goes back to.
import { describe, it, before, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, signIn, stayOnLoopback, until, useRig } from './fixtures.js';
import { textOf, tileName } from './checkout-flow.js';

// A person's typing: slower than a code reader, whose bursts the page takes
// for scanned codes.
const HUMAN = { delay: 120 };

describe('the register by keyboard', () => {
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

  const overlay = () => page.getByRole('dialog', { name: 'Halvane POS Authentication' });
  const tile = (name) => page.getByRole('region', { name: 'Products' }).getByRole('button', { name: tileName(name) });
  const lines = () => page.getByRole('list', { name: 'Basket lines' }).getByRole('listitem');
  const activeLabel = () => textOf(page.getByText(/^Active: /));
  // What has the focus: its id, else its accessible label, else its text.
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      return el?.id || el?.getAttribute('aria-label') || el?.textContent.replace(/\s+/g, ' ').trim() || el?.tagName;
    });
  const focusInside = (selector) =>
    page.evaluate((sel) => document.querySelector(sel).contains(document.activeElement), selector);
  const shown = (selector) => page.locator(selector).waitFor({ state: 'visible' });
  const hidden = (selector) => page.locator(selector).waitFor({ state: 'hidden' });

  it('sells without the mouse: PIN, search, arrows to a tile, Enter, F9, cash, Enter, receipt, Escape; then baskets by Alt', async () => {
    await open({ ...signedIn.storage, pos_is_locked: 'true' });
    await overlay().getByText('Verify your PIN').waitFor();
    await until(async () => assert.equal(await focusInside('[data-sign-in-overlay]'), true));
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press('Tab');
      assert.equal(await focusInside('[data-sign-in-overlay]'), true, 'Tab stays in the sign-in overlay');
    }
    await page.keyboard.type(rig.server.staff[0].pin, HUMAN);
    await overlay().waitFor({ state: 'hidden' });
    // No shift is open: the terminal offers one, with the focus on the float; Escape is "Later".
    await until(async () => assert.equal(await focused(), 'opening-float'));
    await page.keyboard.press('Escape');

    // The register takes the focus in its search field.
    await until(async () => assert.equal(await focused(), 'product-search'));
    await page.keyboard.type('juice', HUMAN);
    await until(async () => assert.equal(await tile('Pineapple Juice').isVisible(), true));
    await page.keyboard.press('ArrowDown');
    await until(async () => assert.match(await focused(), /^Orange Juice, /));
    await page.keyboard.press('ArrowRight');
    assert.match(await focused(), /^Pineapple Juice, /);
    await page.keyboard.press('Enter');
    await until(async () =>
      assert.deepEqual(
        await lines()
          .allInnerTexts()
          .then((t) => t.length),
        1,
      ),
    );
    assert.match(await textOf(lines().first()), /Pineapple Juice/);

    await page.keyboard.press('F9');
    await shown('#checkout-dialog');
    // The cash field, its preset selected: typing replaces it.
    await until(async () => assert.equal(await focused(), 'cash-given'));
    await page.keyboard.type('5000', HUMAN);
    assert.equal(await page.locator('#cash-given').inputValue(), '5000');
    await page.keyboard.press('Enter');

    await shown('#receipt-dialog');
    await until(async () => assert.equal(await focused(), 'print-receipt'));
    assert.match(await textOf(page.locator('#printable-receipt')), /Pineapple Juice.*Tendered: ₦5000\.00/);
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press('Tab');
      assert.equal(await focusInside('#receipt-dialog'), true, 'Tab stays in the receipt');
    }
    await page.keyboard.press('Escape');
    await hidden('#receipt-dialog');
    // Back on the tile the sale was started from.
    await until(async () => assert.match(await focused(), /^Pineapple Juice, /));
    await until(async () => assert.equal((await rig.server.sales()).filter((sale) => sale.recorded).length, 1));

    await page.keyboard.press('Alt+N');
    await until(async () => assert.equal(await activeLabel(), 'Active: Customer 2'));
    await page.keyboard.press('Enter');
    await until(async () => assert.equal(await lines().count(), 1));
    await page.keyboard.press('Alt+1');
    await until(async () => assert.equal(await activeLabel(), 'Active: Customer 1'));
    assert.equal(await lines().count(), 0, 'the first basket was emptied by its sale');
    await page.keyboard.press('Alt+2');
    await until(async () => assert.equal(await lines().count(), 1));
  });

  it('pairs and sets up the terminal by keyboard: each step takes the focus, Enter goes on, the PIN leads to the search field', async () => {
    await open({});
    await until(async () => assert.equal(await focusInside('[data-pairing-code]'), true));
    await page.keyboard.type(await rig.server.newPairingCode(), HUMAN);
    await page.keyboard.press('Enter');
    await overlay().getByRole('button', { name: 'Activate and Load Data' }).waitFor();
    await until(async () => assert.equal(await focused(), 'Activate and Load Data'));
    await page.keyboard.press('Enter');
    for (const list of ['Branches', 'Stores', 'Staff']) {
      const group = overlay().getByRole('group', { name: list });
      await group.waitFor();
      const first = await textOf(group.getByRole('button').first());
      await until(async () => assert.equal(await focused(), first), list);
      await page.keyboard.press('Enter');
    }
    await overlay().getByText('Verify your PIN').waitFor();
    await until(async () => assert.equal(await focused(), '1'), 'the PIN pad');
    await page.keyboard.type(rig.server.staff[0].pin, HUMAN);
    await overlay().waitFor({ state: 'hidden' });
    await until(async () => assert.equal(await focused(), 'product-search'));
  });

  it('changes the focused basket line with + and -, and not while a dialog is up', async () => {
    await open(signedIn.storage);
    await tile('Cola').click();
    const quantity = () => textOf(lines().first().getByLabel('Quantity', { exact: true }));
    await lines().first().focus();
    await page.keyboard.press('+');
    await page.keyboard.press('+');
    await until(async () => assert.equal(await quantity(), '3'));
    await page.keyboard.press('-');
    await until(async () => assert.equal(await quantity(), '2'));

    await page.keyboard.press('F9');
    await shown('#checkout-dialog');
    await page.keyboard.press('Alt+N');
    await page.keyboard.press('+');
    await page.keyboard.press('Escape');
    await hidden('#checkout-dialog');
    assert.equal(await activeLabel(), 'Active: Customer 1');
    assert.equal(await quantity(), '2');
    // The focus is back on the line, where + works again.
    await until(async () =>
      assert.equal(
        await lines()
          .first()
          .evaluate((el) => el.contains(document.activeElement)),
        true,
      ),
    );
    await page.keyboard.press('+');
    await until(async () => assert.equal(await quantity(), '3'));
  });

  it('closes a dialog on an Escape pressed before the focus has moved into it', async () => {
    await open(signedIn.storage);
    await tile('Cola').click();
    const line = lines().first();
    await line.focus();
    // The moment the payment dialog is drawn, a task before it takes the
    // focus, Escape goes to the basket line. The watch is in place before F9
    // is pressed, so a dialog drawn at once cannot slip past it.
    await page.evaluate(() => {
      const dialog = document.querySelector('#checkout-dialog');
      window.escapedFromInside = new Promise((resolve) => {
        new MutationObserver((_, observer) => {
          if (dialog.style.display === 'none') return;
          observer.disconnect();
          const from = document.activeElement;
          from.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
          resolve(dialog.contains(from));
        }).observe(dialog, { attributes: true, attributeFilter: ['style'] });
      });
    });
    await page.keyboard.press('F9');
    assert.equal(await page.evaluate(() => window.escapedFromInside), false);
    await hidden('#checkout-dialog');
    // The focus never left the line, and stays there.
    await page.waitForTimeout(200);
    assert.equal(await line.evaluate((el) => el.contains(document.activeElement)), true);
  });

  it('keeps the payment dialog open on Escape while the sale is processing', async () => {
    await open(signedIn.storage);
    // The back office answers the sale post four seconds late (within the
    // post's time limit).
    await page.route('**/new-sale', async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 4000));
      await route.continue();
    });
    await tile('Cola').click();
    await page.keyboard.press('F9');
    await until(async () => assert.equal(await focused(), 'cash-given'));
    await page.keyboard.press('Enter');
    await page.getByText('Processing...').waitFor();
    await page.keyboard.press('Escape');
    assert.deepEqual(
      await page
        .locator('#checkout-dialog')
        .evaluate((dialog) => [getComputedStyle(dialog).display !== 'none', dialog.getAttribute('aria-busy')]),
      [true, 'true'],
    );
    await shown('#receipt-dialog');
  });

  it('takes an arrow key through the grid by its column count, with Home and End', async () => {
    await open(signedIn.storage);
    await tile('Orange Juice').waitFor();
    const names = await page
      .getByRole('region', { name: 'Products' })
      .getByRole('button')
      .evaluateAll((tiles) => tiles.map((el) => el.getAttribute('aria-label')));
    const columns = await page.evaluate(
      () =>
        getComputedStyle(document.querySelector('[x-grid-focus]')).gridTemplateColumns.split(' ').filter(Boolean)
          .length,
    );
    assert.equal(columns, 5, 'a 1280 px window shows five columns');
    // One tab stop: only the first tile is in the tab order.
    assert.deepEqual(
      await page.locator('[x-grid-focus] > button').evaluateAll((tiles) => tiles.map((el) => el.tabIndex).slice(0, 3)),
      [0, -1, -1],
    );
    await page.locator('#product-search').focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), names[0]);
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), names[columns]);
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), names[columns + 1]);
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), names[1]);
    await page.keyboard.press('End');
    assert.equal(await focused(), names.at(-1));
    await page.keyboard.press('Home');
    assert.equal(await focused(), names[0]);
    // Space adds as a tap does.
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press(' ');
    await until(async () => assert.equal(await lines().count(), 1));
    // Leaving the grid and coming back by Tab lands on the tile last focused.
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    assert.equal((await focused()).split(', ')[0], names[1].split(', ')[0]);
  });

  // Each dialog opened by keyboard from its control: where the focus lands,
  // Tab and Shift+Tab stay inside, Escape closes, the focus goes back.
  const DIALOGS = [
    { name: 'payment', opener: '#pay-now', dialog: '#checkout-dialog', lands: 'cash-given', needsLine: true },
    { name: 'pending sales', opener: '#pending-button', dialog: '#pending-dialog', lands: 'Close' },
    { name: 'shift report', opener: '#shift-button', dialog: '#shift-dialog', lands: 'Close Report' },
    {
      name: 'sync confirmation',
      opener: '#sync-control',
      dialog: '#sync-dialog',
      lands: 'sync-now',
      queued: true,
    },
    {
      name: 'session',
      opener: 'header button:has-text("Amara")',
      dialog: '[aria-labelledby="session-dialog-title"]',
      lands: /^Lock Terminal/,
    },
  ];
  for (const row of DIALOGS) {
    it(`moves the focus into the ${row.name} dialog, keeps it there, and gives it back on Escape`, async () => {
      const queued = [{ transaction_id: 'cart-1-queued', products: [], total: 5, state: 'pending', attempts: 1 }];
      await open(row.queued ? { ...signedIn.storage, pending_sales: JSON.stringify(queued) } : signedIn.storage);
      if (row.needsLine) await tile('Cola').click();
      await page.locator(row.opener).focus();
      await page.keyboard.press('Enter');
      await shown(row.dialog);
      await until(async () =>
        row.lands instanceof RegExp
          ? assert.match(await focused(), row.lands)
          : assert.equal(await focused(), row.lands),
      );
      for (let i = 0; i < 8; i += 1) {
        await page.keyboard.press(i < 5 ? 'Tab' : 'Shift+Tab');
        assert.equal(await focusInside(row.dialog), true, `Tab ${i + 1} stays inside`);
      }
      await page.keyboard.press('Escape');
      await hidden(row.dialog);
      await until(async () =>
        assert.equal(await page.locator(row.opener).evaluate((el) => el === document.activeElement), true),
      );
    });
  }

  it('goes from the session dialog to the device dialog and back to the session badge', async () => {
    await open(signedIn.storage);
    const badge = page.locator('header button:has-text("Amara")');
    await badge.focus();
    await page.keyboard.press('Enter');
    await until(async () => assert.match(await focused(), /^Lock Terminal/));
    await page.keyboard.press('Tab');
    assert.match(await focused(), /^Active Devices/);
    await page.keyboard.press('Enter');
    const devices = '[aria-labelledby="devices-dialog-title"]';
    await shown(devices);
    await until(async () => assert.equal(await focused(), 'Done'));
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press('Tab');
      assert.equal(await focusInside(devices), true);
    }
    await page.keyboard.press('Escape');
    await hidden(devices);
    await until(async () => assert.equal(await badge.evaluate((el) => el === document.activeElement), true));
  });

  it('keeps the register out of reach while a dialog is up', async () => {
    await open(signedIn.storage);
    await page.locator('#shift-button').click();
    await shown('#shift-dialog');
    // The dialog settles a task after it is drawn.
    await until(async () =>
      assert.deepEqual(
        await page.evaluate(() => [
          document.querySelector('header').inert,
          document.querySelector('main').inert,
          document.querySelector('#shift-dialog').inert,
        ]),
        [true, true, false],
      ),
    );
    await page.keyboard.press('Escape');
    await hidden('#shift-dialog');
    await until(async () =>
      assert.deepEqual(
        await page.evaluate(() => [document.querySelector('header').inert, document.querySelector('main').inert]),
        [false, false],
      ),
    );
  });
});
