// The owner page counts days as the back office does, in the server's own
// zone: here the back office runs at UTC+14 and the browser at UTC-11, so
// their dates differ at every moment, and the page must open the reports,
// the dashboard and "today's" sales on the server's day.
import { describe, it, before, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { catalogueFor } from '../tests/support/backoffice.js';
import { signIn, stayOnLoopback, until, useRig } from './fixtures.js';
import { OWNER, addUser, openAdmin, postSale, sharedDatabase, signInAs } from './admin-flow.js';

const SERVER_ZONE = 'Pacific/Kiritimati';
const BROWSER_ZONE = 'Pacific/Pago_Pago';
const db = sharedDatabase();

// "YYYY-MM-DD" of a moment in a zone.
const dayIn = (zone, moment = new Date()) =>
  new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' }).format(
    moment,
  );

// The server's day around a check: either side of its midnight is right.
async function serverDayAround(check) {
  const before = dayIn(SERVER_ZONE);
  const value = await check();
  const after = dayIn(SERVER_ZONE);
  assert.ok([before, after].includes(value), `${value} is the server's day (${before}/${after})`);
  return value;
}

describe("the owner page's days in the server's zone", () => {
  const rig = useRig({ server: { db, page: false, env: { TZ: SERVER_ZONE } }, browser: { timezoneId: BROWSER_ZONE } });
  let page;

  before(async () => {
    await stayOnLoopback(rig);
    await addUser(db, OWNER);
    const signedIn = await signIn(rig.server);
    const [product] = (await catalogueFor(rig.server, signedIn)).filter((p) => Number(p.sale_price) > 0);
    await postSale(rig.server, signedIn, { soldAt: new Date(), lines: [{ product, quantity: 1 }] });
  });

  afterEach(async () => {
    const problems = page?.problems ?? [];
    await page?.close();
    page = null;
    assert.deepEqual(problems, [], 'nothing blocked by the policy, no script error');
  });

  it("opens the reports, the dashboard and the sales' Today on the server's day, not the browser's", async () => {
    page = await openAdmin(rig);
    const browserDay = await page.evaluate(() => new Date().toLocaleDateString('en-CA'));
    assert.notEqual(browserDay, dayIn(SERVER_ZONE), 'the two zones are a day apart');
    await signInAs(page, OWNER);

    await until(async () => assert.match(await page.locator('[data-dashboard-date]').innerText(), /\d{4}-\d{2}-\d{2}/));
    await serverDayAround(async () => (await page.locator('[data-dashboard-date]').innerText()).slice(-10));
    await serverDayAround(() => page.locator('#dashboard-day').inputValue());
    await until(async () => assert.equal(await page.locator('[data-figure="sales"] [data-today]').innerText(), '1'));

    await page.locator('[data-nav="reports"]').click();
    const day = await serverDayAround(() => page.locator('#report-date').inputValue());
    assert.equal(await page.locator('#report-date').getAttribute('max'), day, "no day after the server's today");
    await until(async () => assert.match(await page.locator('[data-report-date]').innerText(), new RegExp(day)));
    await until(async () => assert.match(await page.locator('[data-report-line]').first().innerText(), /Sales\s+1/));

    // Printed, the report is the day's figures alone, across the paper.
    await page.emulateMedia({ media: 'print' });
    for (const hidden of ['nav[aria-label="Screens"]', 'header', '#screen-reports form', '#screen-reports button']) {
      assert.equal(await page.locator(hidden).first().isVisible(), false, `${hidden} is not printed`);
    }
    assert.ok(await page.locator('[data-report-line]').first().isVisible());
    const width = await page.locator('#screen-reports').evaluate((element) => element.getBoundingClientRect().width);
    const paper = await page.evaluate(() => document.documentElement.clientWidth);
    assert.ok(width > paper * 0.9, `the report is ${width} px of the page's ${paper}`);
    await page.emulateMedia({ media: 'screen' });

    await page.locator('[data-nav="sales"]').click();
    await page.getByRole('button', { name: 'Today' }).click();
    await serverDayAround(() => page.locator('#sales-from').inputValue());
    await until(async () => assert.equal(await page.locator('[data-sales-page]').innerText(), 'Sales 1–1 of 1'));
  });
});
