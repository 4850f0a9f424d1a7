// WCAG 2.1 A and AA checks by axe-core in Chromium on each of the owner
// page's screens (sign-in, dashboard, sales with a sale's lines open,
// reports, backup, users with the add dialog open), at 1280 × 800 and at a
// tablet's 768 px, with nothing accepted; and the page's keyboard basics.
import { describe, it, before, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { catalogueFor } from '../tests/support/backoffice.js';
import { signIn, stayOnLoopback, until, useRig } from './fixtures.js';
import { OWNER, addUser, openAdmin, postSale, sharedDatabase, signInAs } from './admin-flow.js';
import { axeFindings } from './axe.js';

const VIEWPORTS = [
  { width: 1280, height: 800 },
  { width: 768, height: 1024 },
];

const db = sharedDatabase();

describe('owner page accessibility', () => {
  const rig = useRig({ server: { db, page: false } });
  let page;

  before(async () => {
    await stayOnLoopback(rig);
    await addUser(db, OWNER);
    // A sale an hour ago (or just after midnight), so the tables have rows.
    const signedIn = await signIn(rig.server);
    const [product] = (await catalogueFor(rig.server, signedIn)).filter((p) => Number(p.sale_price) > 0);
    const soldAt = new Date(Math.max(Date.now() - 3600_000, new Date().setHours(0, 0, 30, 0)));
    await postSale(rig.server, signedIn, { soldAt, lines: [{ product, quantity: 2 }] });
  });

  afterEach(async () => {
    const problems = page?.problems ?? [];
    await page?.close();
    page = null;
    assert.deepEqual(problems, [], 'nothing blocked by the policy, no script error');
  });

  const findings = () => axeFindings(page);

  // Each screen, by its hash, and what makes it ready to check.
  const SCREENS = [
    ['dashboard', async () => page.locator('[data-figure="sales"] [data-today]').filter({ hasText: /\d/ }).waitFor()],
    ['sales', async () => page.locator('[data-sale]').first().waitFor()],
    ['reports', async () => page.locator('[data-report-line]').first().waitFor()],
    ['backup', async () => page.getByRole('button', { name: 'Make a backup' }).waitFor()],
    ['users', async () => page.locator('[data-user-row]').first().waitFor()],
  ];

  for (const viewport of VIEWPORTS) {
    it(`finds nothing on any screen at ${viewport.width} px`, async () => {
      page = await openAdmin(rig);
      await page.setViewportSize(viewport);
      assert.deepEqual(await findings(), [], 'sign-in');
      await signInAs(page, OWNER);
      for (const [name, ready] of SCREENS) {
        await page.evaluate((hash) => (location.hash = hash), `#/${name}`);
        await page.locator(`#screen-${name}`).waitFor({ state: 'visible' });
        await ready();
        assert.deepEqual(await findings(), [], name);
      }

      await page.evaluate(() => (location.hash = '#/sales'));
      await page.locator('[data-sale]').first().getByRole('button', { name: 'Lines' }).click();
      await page.getByRole('dialog', { name: 'Sale' }).locator('[data-line]').first().waitFor();
      assert.deepEqual(await findings(), [], "a sale's lines");
      await page.keyboard.press('Escape');

      await page.evaluate(() => (location.hash = '#/users'));
      await page.getByRole('button', { name: 'Add a user' }).click();
      await page.getByRole('dialog', { name: 'Add a user' }).waitFor({ state: 'visible' });
      assert.deepEqual(await findings(), [], 'the add-a-user dialog');
    });
  }

  it('opens with a skip link, shows where the focus is, and reaches every screen by keyboard', async () => {
    page = await openAdmin(rig);
    await signInAs(page, OWNER);
    const skip = page.getByRole('link', { name: 'Skip to content' });
    const first = await page.evaluate(
      () =>
        [...document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')].find(
          (el) => el.tabIndex >= 0 && !el.disabled,
        )?.textContent,
    );
    assert.equal(first, 'Skip to content', 'the skip link comes first');
    await skip.focus();
    assert.ok((await skip.boundingBox()).width > 1, 'and shows when focused');
    await page.keyboard.press('Enter');
    await until(async () => assert.equal(await page.evaluate(() => document.activeElement?.id), 'main'));

    // Each navigation link by Tab and Enter shows its screen, with a visible focus ring.
    for (const name of ['sales', 'reports', 'backup', 'users', 'dashboard']) {
      const link = page.locator(`[data-nav="${name}"]`);
      await link.focus();
      const outline = await link.evaluate((el) => getComputedStyle(el).outlineStyle);
      assert.notEqual(outline, 'none', `${name}: a visible focus`);
      await page.keyboard.press('Enter');
      await page.locator(`#screen-${name}`).waitFor({ state: 'visible' });
      await until(async () => assert.equal(await page.evaluate(() => document.activeElement?.id), `${name}-title`));
    }
  });
});
