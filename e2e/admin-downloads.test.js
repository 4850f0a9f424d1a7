// Every download of the owner page the same way, by keyboard: the button
// fetches the file ("Preparing…", then the bytes so far), a Save link takes
// the focus and Enter saves it; a fetch that fails (the session ended, the
// server out of reach) says so and offers no file. axe finds nothing on a
// screen with its Save link or its error showing.
import { describe, it, before, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { axeFindings as findings } from './axe.js';
import { stayOnLoopback, until, useRig } from './fixtures.js';
import {
  OWNER,
  addUser,
  adminCall,
  command,
  openAdmin,
  sessionCookie,
  sharedDatabase,
  signInAs,
} from './admin-flow.js';

const db = sharedDatabase();

const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? '');

// Tabs to the element `locator` points at (at most `limit` presses).
async function tabTo(page, locator, limit = 60) {
  for (let i = 0; i < limit; i += 1) {
    if (await locator.evaluate((element) => element === document.activeElement)) return;
    await page.keyboard.press('Tab');
  }
  throw new Error('not reached by Tab');
}

describe("the owner page's downloads", () => {
  const rig = useRig({ server: { db, page: false } });
  let page;

  before(async () => {
    await stayOnLoopback(rig);
    await addUser(db, OWNER);
  });

  afterEach(async () => {
    const problems = (page?.problems ?? []).filter((problem) => !/ERR_FAILED|net::/.test(problem));
    await page?.close();
    page = null;
    assert.deepEqual(problems, [], 'nothing blocked by the policy, no script error');
  });

  for (const [screen, button, saveId, name, command_] of [
    ['products', 'Export CSV', 'products-export-save', /^Save products\.csv$/, ['products', 'export']],
    [
      'products',
      'Export JSON',
      'products-export-save',
      /^Save products\.json$/,
      ['products', 'export', '--format', 'json'],
    ],
    ['sales', 'Download CSV', 'sales-csv-save', /^Save tarvik-sales\.csv$/, ['sales', 'export', '--format', 'csv']],
    ['backup', 'Make a backup', 'backup-save', /^Save tarvik-backup-\d{4}-\d{2}-\d{2}\.(db|dump)$/, null],
  ]) {
    it(`${screen}: "${button}" by keyboard, then its Save link, Enter saving the file`, async () => {
      page = await openAdmin(rig, `#/${screen}`);
      await signInAs(page, OWNER);
      const start = page.getByRole('button', { name: button, exact: true });
      await tabTo(page, start);
      await page.keyboard.press('Enter');
      const save = page.getByRole('link', { name });
      await save.waitFor();
      await until(async () => assert.equal(await focusedId(page), saveId, 'the focus is on the Save link'));
      assert.equal(await start.isEnabled(), true, 'the button is back for another download');
      assert.deepEqual(await findings(page), [], 'axe with the Save link showing');
      const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
      const saved = await readFile(await download.path());
      if (command_) assert.equal(saved.toString('utf8'), await command(db, command_), "the command line's file");
      else assert.ok(saved.length > 0);
    });
  }

  it('says the session ended when it ended before the export, and offers no file', async () => {
    page = await openAdmin(rig, '#/products');
    await signInAs(page, OWNER);
    const cookie = (await sessionCookie(rig.context)).value;
    const { json } = await adminCall(rig.server, cookie, 'GET', '/session');
    assert.equal((await adminCall(rig.server, cookie, 'DELETE', '/session', { csrf: json.csrf })).status, 204);
    await page.getByRole('button', { name: 'Export CSV' }).click();
    await page.locator('#sign-in-email').waitFor({ state: 'visible' });
    await signInAs(page, OWNER);
    await page.goto(`${rig.server.url}/admin/#/products`);
    const alert = page.locator('#screen-products [role="alert"]', { hasText: 'Your session ended' });
    await alert.waitFor();
    assert.equal(await page.locator('#products-export-save').isVisible(), false);
  });

  it('says the back office cannot be reached when the fetch fails, and offers no file', async () => {
    page = await openAdmin(rig, '#/products');
    await signInAs(page, OWNER);
    await page.route('**/admin/api/products/export**', (route) => route.abort('connectionrefused'));
    await page.getByRole('button', { name: 'Export JSON' }).click();
    const alert = page.locator('#screen-products [role="alert"]', { hasText: 'cannot be reached' });
    await alert.waitFor();
    assert.equal(await page.locator('#products-export-save').isVisible(), false);
    assert.deepEqual(await findings(page), [], 'axe with the error showing');
  });
});
