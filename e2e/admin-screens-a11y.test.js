// WCAG 2.1 A and AA checks by axe-core on the owner's products, stores (with
// their branches), staff and terminals screens and their dialogs, at 1280×800
// and at 768 px width, with no finding accepted.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { signIn, useRig } from './fixtures.js';
import { OWNER, addUser, openAdmin, sharedDatabase, signInAs } from './admin-flow.js';
import { axeFindings } from './axe.js';

// Each screen, and the dialogs it opens: [screen, how to open a dialog, the
// dialog's name, its role when not "dialog"].
const VIEWS = [
  ['products', null],
  ['products', (page) => page.getByRole('button', { name: 'Add a product' }).click(), 'Add a product'],
  ['products', (page) => page.getByRole('button', { name: 'Import a file' }).click(), 'Import products from a file'],
  ['stores', null],
  ['stores', (page) => page.getByRole('button', { name: 'Add a store' }).click(), 'Add a store'],
  ['stores', (page) => page.getByRole('button', { name: 'Add a branch' }).click(), 'Add a branch'],
  [
    'stores',
    (page) =>
      page
        .getByRole('button', { name: /^Edit the branch / })
        .first()
        .click(),
    /^Edit the branch /,
  ],
  ['staff', null],
  ['staff', (page) => page.getByRole('button', { name: 'Add a staff member' }).click(), 'Add a staff member'],
  ['terminals', (page) => page.getByRole('button', { name: 'New pairing code' }).click(), null],
  [
    'terminals',
    (page) =>
      page
        .getByRole('button', { name: /^Revoke / })
        .first()
        .click(),
    /^Revoke .*\?$/,
    'alertdialog',
  ],
];

for (const viewport of [
  { width: 1280, height: 800 },
  { width: 768, height: 1024 },
]) {
  describe(`owner catalogue and shop screens at ${viewport.width}×${viewport.height}`, () => {
    const db = sharedDatabase();
    const rig = useRig({ server: { db, page: false }, browser: { viewport } });
    let page;

    before(async () => {
      await addUser(db, OWNER);
      // A paired register, so the terminals list has a row to revoke.
      await signIn(rig.server);
      page = await openAdmin(rig, '#/products');
      await signInAs(page, OWNER);
    });

    after(async () => {
      await page?.close();
    });

    for (const [screen, open, dialogName, dialogRole] of VIEWS) {
      it(`has no axe findings on ${screen}${dialogName ? ` with “${dialogName}” open` : open ? ' after an action' : ''}`, async () => {
        await page.goto(`${rig.server.url}/admin/#/${screen}`);
        await page.locator(`#screen-${screen}`).waitFor({ state: 'visible' });
        await page.locator(`#screen-${screen} tbody tr`).first().waitFor({ state: 'visible' });
        if (open) await open(page);
        if (dialogName) {
          const role = dialogRole ?? 'dialog';
          await page.getByRole(role, { name: dialogName }).waitFor({ state: 'visible' });
        }
        await page.waitForTimeout(300);
        assert.deepEqual(await axeFindings(page), []);
        if (dialogName) await page.keyboard.press('Escape');
      });
    }
  });
}
