// The owner's page in Chromium against the real back office: signing in
// (and the cookie it sets), the dashboard's figures against `report` for a
// day of sales posted through the terminals' API, what a manager sees,
// signing out and a session ending under the page, and the sales, reports,
// backup and users screens doing their work.
import { describe, it, before, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { catalogueFor } from '../tests/support/backoffice.js';
import { signIn, stayOnLoopback, until, useRig } from './fixtures.js';
import {
  MANAGER,
  OWNER,
  addUser,
  adminCall,
  command,
  localDate,
  openAdmin,
  postSale,
  reportJson,
  sessionCookie,
  sharedDatabase,
  signInAs,
} from './admin-flow.js';

const db = sharedDatabase();

// The day of the seeded sales: yesterday in the back office's zone (its
// hours have all passed whenever the tests run), and the same weekday a week
// before it.
const now = new Date();
const at = (daysBack, hour, minute) =>
  new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysBack, hour, minute, 0);
const DAY = localDate(at(1, 12, 0));
const WEEK_BEFORE = localDate(at(8, 12, 0));

const money = (cents) => (cents / 100).toFixed(2);

describe('the owner page', () => {
  const rig = useRig({ server: { db, page: false } });
  let page;
  // hour -> cents of the seeded day's sales
  const hourly = new Map();
  let report;

  before(async () => {
    await stayOnLoopback(rig);
    await addUser(db, OWNER);
    await addUser(db, MANAGER);
    const signedIn = await signIn(rig.server);
    const products = (await catalogueFor(rig.server, signedIn)).filter((p) => Number(p.sale_price) > 0).slice(0, 3);
    assert.equal(products.length, 3, 'the demo catalogue has priced products');
    const taxRate = Number(signedIn.stores?.[0]?.tax_rate ?? 0);
    const seeded = [
      [9, 10, 'cash', [[0, 2]]],
      [
        9,
        45,
        'card',
        [
          [1, 1],
          [2, 3],
        ],
      ],
      [13, 5, 'cash', [[2, 1]]],
      [
        17,
        30,
        'card',
        [
          [0, 1],
          [1, 2],
        ],
      ],
    ];
    for (const [hour, minute, payment, lines] of seeded) {
      const { totalCents } = await postSale(rig.server, signedIn, {
        soldAt: at(1, hour, minute),
        payment,
        taxRate,
        lines: lines.map(([index, quantity]) => ({ product: products[index], quantity })),
      });
      hourly.set(hour, (hourly.get(hour) ?? 0) + totalCents);
    }
    await postSale(rig.server, signedIn, {
      soldAt: at(8, 11, 0),
      taxRate,
      lines: [{ product: products[0], quantity: 1 }],
    });
    report = await reportJson(db, DAY);
    assert.equal(report.sales, 4, 'the day holds the seeded sales');
  });

  afterEach(async () => {
    const problems = page?.problems ?? [];
    await page?.close();
    page = null;
    assert.deepEqual(problems, [], 'nothing blocked by the policy, no script error');
  });

  it('signs the owner in with a cookie only the page reaches, and refuses a wrong password', async () => {
    page = await openAdmin(rig);
    await page.locator('#sign-in-email').fill(OWNER.email);
    await page.locator('#sign-in-password').fill('not-the-password');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await until(async () =>
      assert.equal(await page.locator('#sign-in-error').innerText(), 'Wrong e-mail or password.'),
    );

    await signInAs(page, OWNER);
    const cookie = await sessionCookie(rig.context);
    assert.ok(cookie, 'a session cookie');
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Strict');
    assert.equal(cookie.path, '/admin');
    assert.ok(cookie.value.length >= 43, 'a long random token');
    assert.match(await page.locator('[data-user]').innerText(), /Olu Owner \(owner\)/);
    assert.ok(await page.locator('[data-nav="users"]').isVisible(), 'the owner sees Users');
    await until(async () => assert.equal(await page.evaluate(() => document.activeElement?.id), 'dashboard-title'));

    // A reload keeps the session.
    await page.reload();
    await page.locator('[data-sign-out]').waitFor({ state: 'visible' });
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.locator('#sign-in-email').waitFor({ state: 'visible' });
  });

  it("shows the day's figures as `report` has them, and the hourly chart's points as the sales fell", async () => {
    page = await openAdmin(rig, `#/dashboard?date=${DAY}`);
    await signInAs(page, OWNER);
    await until(async () => assert.match(await page.locator('[data-dashboard-date]').innerText(), new RegExp(DAY)));
    const figure = (key, part = 'today') => page.locator(`[data-figure="${key}"] [data-${part}]`).innerText();
    await until(async () => assert.equal(await figure('sales'), String(report.sales)));
    assert.equal(await figure('items'), String(report.items));
    assert.equal(await figure('total'), Number(report.total).toFixed(2));
    assert.equal(await figure('refunds'), Number(report.refunds).toFixed(2));
    const totalCents = Math.round(report.total * 100);
    assert.equal(await figure('average'), money(Math.round(totalCents / report.sales)));
    for (const method of ['cash', 'card']) {
      assert.equal(await figure(`pay-${method}`), Number(report.by_payment[method] ?? 0).toFixed(2), method);
    }
    const before = await reportJson(db, WEEK_BEFORE);
    assert.equal(await figure('sales', 'before'), String(before.sales));
    assert.equal(await figure('total', 'before'), Number(before.total).toFixed(2));

    const points = JSON.parse(await page.locator('#dashboard-hourly-chart').getAttribute('data-points'));
    assert.equal(points.length, 24);
    const expected = Array.from({ length: 24 }, (_, hour) => (hourly.get(hour) ?? 0) / 100);
    assert.deepEqual(points, expected);
    assert.equal(
      points.reduce((sum, value) => sum + Math.round(value * 100), 0),
      totalCents,
      'the hours add up to the day',
    );
    const rows = await page.locator('[data-hourly-row] td:last-child').allInnerTexts();
    assert.deepEqual(
      rows,
      expected.map((value) => value.toFixed(2)),
      'the table says what the chart draws',
    );
    assert.ok(await page.locator('#dashboard-hourly-chart canvas').count(), 'the chart is drawn');

    const daily = JSON.parse(await page.locator('#dashboard-daily-chart').getAttribute('data-points'));
    assert.equal(daily.length, 30);
    assert.equal(Math.round(daily.at(-1) * 100), totalCents, 'the last of the 30 days is the day shown');
    assert.ok((await page.locator('[data-top-product]').count()) >= 1);
  });

  it('keeps Users from a manager, on the page and at the server', async () => {
    page = await openAdmin(rig, '#/users');
    await signInAs(page, MANAGER);
    assert.equal(await page.locator('[data-nav="users"]').count(), 0, 'no Users link');
    await until(async () => assert.equal(await page.evaluate(() => location.hash), '#/dashboard'));
    assert.equal(await page.locator('#screen-users').isVisible(), false);
    const cookie = await sessionCookie(rig.context);
    assert.equal((await adminCall(rig.server, cookie.value, 'GET', '/users')).status, 403);
    assert.equal((await adminCall(rig.server, cookie.value, 'GET', '/dashboard')).status, 200);
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.locator('#sign-in-email').waitFor({ state: 'visible' });
  });

  it('ends the session on the server at sign out, and brings the sign-in back when a session ends', async () => {
    page = await openAdmin(rig);
    await signInAs(page, OWNER);
    const first = (await sessionCookie(rig.context)).value;
    assert.equal((await adminCall(rig.server, first, 'GET', '/session')).status, 200);
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.locator('#sign-in-email').waitFor({ state: 'visible' });
    assert.equal(await page.locator('[role="status"]', { hasText: 'You have signed out.' }).isVisible(), true);
    assert.equal((await adminCall(rig.server, first, 'GET', '/session')).status, 401, 'the old cookie opens nothing');
    assert.equal((await adminCall(rig.server, first, 'GET', '/dashboard')).status, 401);

    // The session ends elsewhere (signed out from another tab): the next
    // call the page makes brings the sign-in back.
    await signInAs(page, OWNER);
    const second = (await sessionCookie(rig.context)).value;
    const { json } = await adminCall(rig.server, second, 'GET', '/session');
    assert.equal((await adminCall(rig.server, second, 'DELETE', '/session', { csrf: json.csrf })).status, 204);
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.locator('#sign-in-email').waitFor({ state: 'visible' });
    assert.match(await page.locator('#screen-sign-in').innerText(), /Your session has ended/);
  });

  it('refuses a change without the session token, and takes it with one', async () => {
    page = await openAdmin(rig);
    await signInAs(page, OWNER);
    const cookie = (await sessionCookie(rig.context)).value;
    const { json } = await adminCall(rig.server, cookie, 'GET', '/session');
    const account = { email: 'nobody@shop.test', name: 'No Body', role: 'manager', password: 'long-enough-pass' };
    assert.equal((await adminCall(rig.server, cookie, 'POST', '/users', { body: account })).status, 403);
    assert.equal((await adminCall(rig.server, cookie, 'POST', '/users', { body: account, csrf: 'wrong' })).status, 403);
    const users = await adminCall(rig.server, cookie, 'GET', '/users');
    assert.ok(!users.json.items.some((user) => user.email === account.email), 'nothing changed');
    assert.equal(
      (await adminCall(rig.server, cookie, 'POST', '/users', { body: account, csrf: json.csrf })).status,
      201,
    );
  });

  // Saved from the owner's own click on the Save link, which a browser
  // never holds back (as it may a second download a script starts).
  it('downloads a consistent copy of the shop, also after a command ran on the same file', async () => {
    page = await openAdmin(rig, '#/backup');
    await signInAs(page, OWNER);
    // A command on the database while the server runs, as the README has the
    // owner run them: the server's copy must still be made.
    await reportJson(db, DAY);
    await page.getByRole('button', { name: 'Make a backup' }).click();
    const save = page.getByRole('link', { name: /^Save tarvik-backup-/ });
    await save.waitFor().catch(async (error) => {
      const text = await page.locator('#screen-backup').innerText();
      throw new Error(`${error.message}\nscreen: ${text}\nserver: ${rig.server.output.slice(-1500)}`);
    });
    const [download] = await Promise.all([page.waitForEvent('download'), save.click()]);
    assert.match(download.suggestedFilename(), /^tarvik-backup-\d{4}-\d{2}-\d{2}\.(db|dump)$/);
    const copy = await readFile(await download.path());
    if (download.suggestedFilename().endsWith('.db')) {
      assert.equal(copy.subarray(0, 15).toString(), 'SQLite format 3');
    } else {
      assert.equal(copy.subarray(0, 5).toString(), 'PGDMP');
    }
    assert.match(await page.locator('#screen-backup').innerText(), /The copy is ready/);
  });

  it("lists the sales the filters choose, shows one sale's lines and downloads them as CSV", async () => {
    page = await openAdmin(rig, '#/sales');
    await signInAs(page, OWNER);
    await page.locator('#sales-from').fill(DAY);
    await page.locator('#sales-to').fill(DAY);
    await page.getByRole('button', { name: 'Show' }).click();
    await until(async () => assert.equal(await page.locator('[data-sales-page]').innerText(), 'Sales 1–4 of 4'));
    assert.match(await page.locator('[data-sales-sum]').innerText(), new RegExp(`${Number(report.net).toFixed(2)}$`));

    await page.locator('#sales-payment').selectOption('card');
    await page.getByRole('button', { name: 'Show' }).click();
    await until(async () => assert.equal(await page.locator('[data-sales-page]').innerText(), 'Sales 1–2 of 2'));

    const opener = page.locator('[data-sale]').first().getByRole('button', { name: 'Lines' });
    await opener.click();
    const dialog = page.getByRole('dialog', { name: 'Sale' });
    await dialog.waitFor({ state: 'visible' });
    await until(async () => assert.ok((await dialog.locator('[data-line]').count()) >= 1));
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    await until(async () => assert.equal(await opener.evaluate((el) => el === document.activeElement), true));

    await page.getByRole('button', { name: 'Download CSV' }).click();
    const save = page.getByRole('link', { name: /^Save .*\.csv$/ });
    await save.waitFor();
    await until(async () => assert.equal(await save.evaluate((el) => el === document.activeElement), true));
    const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    assert.match(download.suggestedFilename(), /\.csv$/);
    const csv = await readFile(await download.path(), 'utf8');
    const lines = csv.trim().split(/\r?\n/);
    const exported = await command(db, ['sales', 'export', '--format', 'csv', '--from', DAY, '--to', DAY]);
    assert.equal(lines[0], exported.trim().split(/\r?\n/)[0], "the command's columns");
    assert.equal(lines.length, 3, 'the header and the two card sales the list shows');
  });

  it("shows the day's report as `report` has it, and prints the report alone", async () => {
    page = await openAdmin(rig, '#/reports');
    await signInAs(page, OWNER);
    await page.locator('#report-date').fill(DAY);
    await page.getByRole('button', { name: 'Show' }).click();
    await until(async () => assert.match(await page.locator('[data-report-date]').innerText(), new RegExp(DAY)));
    const lines = Object.fromEntries(
      await page
        .locator('[data-report-line]')
        .evaluateAll((rows) =>
          rows.map((row) => [row.querySelector('dt').textContent, row.querySelector('dd').textContent]),
        ),
    );
    assert.equal(lines.Sales, String(report.sales));
    assert.equal(lines.Total, Number(report.total).toFixed(2));
    assert.equal(lines.Net, Number(report.net).toFixed(2));
    assert.equal(lines.Tax, Number(report.tax.total).toFixed(2));
    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.getByRole('navigation', { name: 'Screens' }).isVisible(), false, 'no navigation on paper');
    assert.equal(await page.locator('#report-date').isVisible(), false, 'no form on paper');
    assert.equal(await page.locator('[data-report-line]').first().isVisible(), true);
    await page.emulateMedia({ media: 'screen' });
  });

  it('adds a user, gives a new password and disables them, by keyboard', async () => {
    page = await openAdmin(rig, '#/users');
    await signInAs(page, OWNER);
    await page.locator('[data-user-row]').first().waitFor();
    await page.getByRole('button', { name: 'Add a user' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add a user' });
    await dialog.waitFor({ state: 'visible' });
    await until(async () => assert.equal(await page.evaluate(() => document.activeElement?.id), 'user-email'));
    await page.keyboard.type('clerk@shop.test');
    await page.keyboard.press('Tab');
    await page.keyboard.type('Cleo Clerk');
    await page.locator('#user-password').fill('short');
    await page.keyboard.press('Enter');
    await until(async () => assert.ok(await dialog.locator('[role="alert"]').isVisible()));
    assert.notEqual((await dialog.locator('[role="alert"]').innerText()).trim(), '', "the server's reason");
    // Tab stays in the dialog.
    for (let i = 0; i < 8; i += 1) await page.keyboard.press('Tab');
    assert.equal(await dialog.evaluate((el) => el.contains(document.activeElement)), true);

    await page.locator('#user-password').fill('a-long-enough-password');
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'hidden' });
    const row = page.locator('[data-user-row][data-email="clerk@shop.test"]');
    await row.waitFor();

    await row.getByRole('button', { name: 'New password' }).click();
    const password = page.getByRole('dialog', { name: /New password for clerk@shop.test/ });
    await password.waitFor({ state: 'visible' });
    await page.locator('#user-new-password').fill('another-long-password');
    await page.keyboard.press('Enter');
    await password.waitFor({ state: 'hidden' });
    await until(async () => assert.match(await page.locator('#screen-users').innerText(), /New password set/));

    await row.getByRole('button', { name: 'Disable' }).click();
    const confirm = page.getByRole('alertdialog', { name: /Disable clerk@shop.test/ });
    await confirm.waitFor({ state: 'visible' });
    await confirm.getByRole('button', { name: 'Disable' }).click();
    await confirm.waitFor({ state: 'hidden' });
    await until(async () => assert.match(await row.innerText(), /Disabled/));
  });
});
