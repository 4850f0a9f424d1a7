// Pairing, set-up and PIN sign-in in Chromium against the reference back
// office, the fake camera showing the printed pairing QR code; then the
// session dialog's lock and device list, a revoked session, and the PIN
// while offline.
import { describe, it, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { seedStorage, signIn, useRig } from './fixtures.js';
import { until as waitUntil, textOf } from './wait.js';
import { tileName } from './checkout-flow.js';

// Generous waits: a PIN sign-in hashes the offline verifier (a deliberately
// slow hash), which takes seconds on a loaded machine.
const until = (check, timeoutMs = 30_000) => waitUntil(check, timeoutMs);

describe('sign-in', () => {
  // The camera shows the code the back office printed at start.
  const rig = useRig({ camera: (r) => r.server.pairingCode });
  let page;

  afterEach(async () => {
    await rig.context.setOffline(false);
    await page?.close();
  });

  async function open(entries = {}) {
    page = await rig.context.newPage();
    // Generous: a PIN sign-in hashes the offline verifier (a deliberately
    // slow hash), which takes seconds on a loaded machine.
    page.setDefaultTimeout(30_000);
    await seedStorage(page, entries);
    await page.goto(`${rig.server.url}/`);
    await page.waitForFunction(() => document.querySelector('[x-data]')?._x_dataStack !== undefined);
    return page;
  }

  const overlay = () => page.getByRole('dialog', { name: 'Halvane POS Authentication' });
  const button = (name) => page.getByRole('button', { name, exact: true });
  const pinKey = (key) =>
    overlay().getByRole('group', { name: 'PIN pad' }).getByRole('button', { name: key, exact: true });
  const badge = () => page.locator('header').getByRole('button', { name: /Amara Okafor/ });
  const toasts = () => page.getByRole('status', { name: 'Notifications' });
  const tile = (name) => page.getByRole('region', { name: 'Products' }).getByRole('button', { name: tileName(name) });

  async function enterPin(pin) {
    for (const digit of pin) await pinKey(digit).click();
  }

  // A PIN sign-in on a terminal with no open shift offers one: "Later".
  async function laterForShift() {
    const offer = page.getByRole('dialog', { name: 'Open Shift' });
    await offer.waitFor({ state: 'visible' });
    await offer.getByRole('button', { name: 'Later', exact: true }).click();
    await offer.waitFor({ state: 'hidden' });
  }

  async function expectRegister() {
    await overlay().waitFor({ state: 'hidden' });
    await tile('Orange Juice').waitFor();
  }

  it('pairs by camera, activates, takes branch, store and staff member, and signs in with the PIN', async () => {
    await open();
    await until(async () =>
      assert.deepEqual(
        [
          await overlay().getByRole('heading', { level: 2 }).innerText(),
          await button('Authenticate & Register Terminal').isVisible(),
          await button('Activate and Load Data').isVisible(),
        ],
        ['Halvane POS Authentication', true, false],
      ),
    );
    await button('Authenticate & Register Terminal').click();
    await overlay().getByRole('button', { name: 'Authenticating...' }).waitFor();
    // The camera panel opens a second later and reads the printed code (the
    // field stays empty); once paired, the camera is let go. The panel may
    // come and go faster than a look at it, so the outcome is what is checked.
    await button('Activate and Load Data').click();
    assert.deepEqual(
      await page.locator('#device-register-preview').evaluate((video) => [video.srcObject, video.checkVisibility()]),
      [null, false],
    );

    await overlay().getByRole('group', { name: 'Branches' }).getByRole('button').first().click();
    const stores = overlay().getByRole('group', { name: 'Stores' }).getByRole('button');
    await stores.first().waitFor();
    await stores.first().click();
    await overlay().getByText('Available Staff').waitFor();
    await overlay()
      .getByRole('group', { name: 'Staff' })
      .getByRole('button', { name: /Amara Okafor/ })
      .click();

    await overlay().getByText('Verify your PIN').waitFor();
    await pinKey('9').click();
    await pinKey('Clear PIN').click();
    await until(async () => assert.equal(await overlay().locator('[data-filled="true"]').count(), 0));
    await enterPin('1234');
    await until(async () =>
      assert.match(await textOf(toasts()), /Authentication Successful Welcome back, Amara Okafor/),
    );
    await laterForShift();
    await expectRegister();
    await until(async () => assert.equal(await textOf(badge()), 'A Amara Okafor Store Manager'));

    // A restart keeps the session and the choices.
    await page.reload();
    await expectRegister();
  });

  it("pairs with a typed code, after refusing a wrong one with the server's reason", async () => {
    await open();
    // The field has the focus, so a code reader can type into it straight away.
    const field = overlay().getByLabel(/Pairing code/);
    await until(async () => assert.equal(await field.evaluate((el) => el === document.activeElement), true));
    await page.keyboard.type('AAAA-AAAA');
    await page.keyboard.press('Enter');
    await until(async () =>
      assert.equal(
        await textOf(overlay().locator('[data-sign-in-error]')),
        'This pairing code is not valid, was already used or has expired.',
      ),
    );
    assert.equal(await field.inputValue(), 'AAAA-AAAA');

    await field.fill((await rig.server.newPairingCode()).toLowerCase());
    await button('Authenticate & Register Terminal').click();
    await button('Activate and Load Data').waitFor();
    assert.equal(await overlay().locator('[data-sign-in-error]').isVisible(), false);
  });

  it('locks the terminal from the session dialog and opens it again with the PIN', async () => {
    await open((await signIn(rig.server)).storage);
    await expectRegister();
    await badge().click();
    const dialog = page.getByRole('dialog', { name: 'Session & Device Controls' });
    await until(async () => assert.match(await textOf(dialog), /Active Operator: Amara Okafor .*Sync State: Online/));
    await dialog.getByRole('button', { name: /Lock Terminal/ }).click();
    await dialog.waitFor({ state: 'hidden' });
    await overlay().getByText('Verify your PIN').waitFor();
    assert.equal(await tile('Orange Juice').isVisible(), true, 'the register stays underneath');
    const searchTakesFocus = () =>
      page.evaluate(() => {
        const field = document.querySelector('input[placeholder^="Search product"]');
        field.focus();
        return document.activeElement === field;
      });
    // The overlay settles a task after it is drawn.
    await until(async () => assert.equal(await searchTakesFocus(), false, 'nor can the keyboard reach it'));

    // A wrong PIN is the PIN's error, not a rejected session.
    await enterPin('1235');
    await until(async () =>
      assert.equal(await textOf(overlay().locator('[data-sign-in-error]')), 'Incorrect e-mail or PIN.'),
    );
    assert.doesNotMatch(await textOf(overlay()), /Session expired or invalid token/);
    await enterPin('1234');
    await laterForShift();
    await expectRegister();
    // The register is reachable again once the closed dialog has settled.
    await until(async () => assert.equal(await searchTakesFocus(), true));
  });

  it('a revoked device session brings the re-authentication banner back over the register', async () => {
    await open((await signIn(rig.server)).storage);
    await expectRegister();
    await badge().click();
    await page.getByRole('button', { name: /Active Devices & Terminals/ }).click();
    const devices = page.getByRole('dialog', { name: 'Active Terminal Sessions' });
    const mine = devices.getByRole('listitem').filter({ hasText: 'THIS TERMINAL' });
    await mine.waitFor();
    await mine.getByRole('button', { name: 'Revoke' }).click();
    await until(async () => assert.match(await textOf(toasts()), /Device Revoked Session revoked successfully\./));
    assert.equal(await mine.count(), 0);
    await button('Done').click();

    await page.getByTitle('Verify Auth Token').click();
    await until(async () =>
      assert.match(await textOf(toasts()), /Verification Failed Token invalid or server returned 401\./),
    );
    await overlay().getByText('Re-authentication Required').waitFor();
    await overlay().getByText('Verify your PIN').waitFor();
    await enterPin('1234');
    await laterForShift();
    await expectRegister();
  });

  it('signs the last staff member in with the PIN while offline', async () => {
    await open((await signIn(rig.server)).storage);
    await expectRegister();
    // An online PIN sign-in leaves the offline verifier behind.
    await badge().click();
    await page.getByRole('button', { name: /Lock Terminal/ }).click();
    await enterPin('1234');
    await laterForShift();
    await expectRegister();

    await rig.context.setOffline(true);
    await until(async () => assert.match(await textOf(page.locator('header')), /Offline Mode \(Cached\)/));
    await badge().click();
    await page.getByRole('button', { name: /Lock Terminal/ }).click();
    await enterPin('4321');
    await until(async () =>
      assert.equal(
        await textOf(overlay().locator('[data-sign-in-error]')),
        'Terminal is offline. Offline unlock only available for cached user.',
      ),
    );
    await enterPin('1234');
    await laterForShift();
    await expectRegister();
  });

  it('opens with the PIN when the back office does not answer, though the browser counts itself online', async () => {
    await open((await signIn(rig.server)).storage);
    await expectRegister();
    await badge().click();
    await page.getByRole('button', { name: /Lock Terminal/ }).click();
    await enterPin('1234');
    await laterForShift();
    await expectRegister();

    await page.route('**/api/v1/auth/login', (route) => route.abort('connectionrefused'));
    await badge().click();
    await page.getByRole('button', { name: /Lock Terminal/ }).click();
    await enterPin('1234');
    await laterForShift();
    await expectRegister();
  });

  it('locks the PIN pad after five wrong offline PINs, and a reload keeps it locked', async () => {
    await open({ ...(await signIn(rig.server)).storage, pos_is_locked: 'true' });
    await rig.context.setOffline(true);
    const lock = () => overlay().locator('#pin-lock');
    // Each key press waits for the pad to be back from the previous check.
    for (let i = 0; i < 5; i += 1) await enterPin('9999');
    await lock().waitFor({ state: 'visible' });
    await until(async () => assert.match(await textOf(lock()), /^Too many wrong PINs\. Try again in (1:00|0:5\d)\.$/));
    await until(async () => assert.equal(await overlay().locator('[data-pin-pad]').isVisible(), false));

    await rig.context.setOffline(false);
    await page.reload();
    await until(async () =>
      assert.match(await textOf(lock()), /^Too many wrong PINs\. Try again in (1:00|0:[0-5]\d)\.$/),
    );
    await until(async () => assert.equal(await overlay().locator('[data-pin-pad]').isVisible(), false));
    await page.keyboard.type('1234');
    assert.equal(await overlay().isVisible(), true, 'keys do nothing while locked');
  });

  it('lists this terminal alone while offline; a staff member without a role shows as Cashier', async () => {
    const { storage } = await signIn(rig.server);
    await open({ ...storage, staff: JSON.stringify({ ...JSON.parse(storage.staff), role: '' }) });
    await expectRegister();
    await until(async () => assert.equal(await textOf(badge()), 'A Amara Okafor Cashier'));
    await rig.context.setOffline(true);
    await badge().click();
    await page.getByRole('button', { name: /Active Devices & Terminals/ }).click();
    const entries = page.getByRole('dialog', { name: 'Active Terminal Sessions' }).getByRole('listitem');
    await until(async () =>
      assert.deepEqual(
        await entries.evaluateAll((items) => items.map((item) => item.innerText.replace(/\s+/g, ' ').trim())),
        [`${storage.terminal_name} THIS TERMINAL IP: 127.0.0.1 · Last active: Just now Revoke`],
      ),
    );
  });
});
