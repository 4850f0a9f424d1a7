// The owner page's "today" is the back office's local day, whatever zone
// the browser is in: learnt from the session's answer, moving on at the
// server's midnight, and the default of the reports, sales and dashboard.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServerDay, offsetTime } from '../../backoffice/page/script/server-day.js';
import { localDay } from '../../backoffice/page/script/format.js';
import { createApiClient } from '../../backoffice/page/script/api.js';
import { createReports } from '../../backoffice/page/script/reports.js';
import { createSales } from '../../backoffice/page/script/sales.js';
import { createDashboard } from '../../backoffice/page/script/dashboard.js';
import { createScreenSwitch } from '../../backoffice/page/script/screens.js';
import { createLookups } from '../../backoffice/page/script/shared.js';

// A clock the test moves; it starts anywhere (only its differences count).
function clockAt(ms) {
  const clock = { ms, now: () => clock.ms };
  return clock;
}
const MINUTE = 60_000;

describe("the server's day", () => {
  it('follows the server across its midnight, in its own offset, not the browser clock', () => {
    for (const [now, today, later, minutes] of [
      ['2026-12-31T23:50:00+01:00', '2026-12-31', '2027-01-01', 11],
      ['2026-12-31T23:59:59.500-10:00', '2026-12-31', '2027-01-01', 1],
      ['2027-01-01T00:05:00+14:00', '2027-01-01', '2027-01-01', 60 * 23],
      ['2026-03-01T23:30:00Z', '2026-03-01', '2026-03-02', 31],
      ['2028-02-28T23:59:00+05:30', '2028-02-28', '2028-02-29', 2],
    ]) {
      // The browser's clock is days off: it only counts the time gone by.
      const clock = clockAt(Date.parse('2020-06-15T12:00:00Z'));
      const day = createServerDay(clock);
      day.learn({ today, now });
      assert.equal(day.today(), today, now);
      clock.ms += minutes * MINUTE;
      assert.equal(day.today(), later, `${now} + ${minutes} min`);
    }
  });

  it("keeps a named day without a time, and uses the browser's day only while the server named none", () => {
    const clock = clockAt(Date.now());
    const day = createServerDay(clock);
    assert.equal(day.today(), localDay(clock.now()));
    assert.equal(day.known, false);
    day.learn({ user: {} });
    assert.equal(day.known, false, 'an older server that does not say');
    day.learn({ today: '2030-05-06', now: 'yesterday' });
    clock.ms += 3 * 24 * 60 * MINUTE;
    assert.equal(day.today(), '2030-05-06');
    assert.equal(offsetTime('2026-12-31T23:50:00'), null, 'a time without its offset says nothing of the day');
    assert.deepEqual(offsetTime('2026-12-31T23:50:00-03:30'), { ms: Date.UTC(2027, 0, 1, 3, 20), offsetMinutes: -210 });
  });

  it('is learnt from the sign-in and from the session check', async () => {
    const answers = [
      { user: { id: 1 }, csrf: 't', today: '2026-12-31', now: '2026-12-31T22:00:00-02:00' },
      { user: { id: 1 }, csrf: 't', today: '2027-01-01', now: '2027-01-01T00:01:00-02:00' },
    ];
    const heard = [];
    const api = createApiClient({
      fetch: async () => new Response(JSON.stringify(answers.shift()), { status: 200 }),
      onSession: (answer) => heard.push(answer.today),
    });
    await api.signIn('o@shop.test', 'secret-pass');
    await api.currentUser();
    assert.deepEqual(heard, ['2026-12-31', '2027-01-01']);
  });
});

// The page frame's shared parts with a server whose day is `today`.
function sharedFor(today, answers = {}) {
  const clock = clockAt(Date.parse('2020-06-15T12:00:00Z'));
  const serverDay = createServerDay(clock);
  serverDay.learn({ today, now: `${today}T23:58:00+09:00` });
  const asked = [];
  const api = {
    asked,
    async get(path, query) {
      asked.push({ path, query });
      const answer = answers[path];
      return typeof answer === 'function' ? answer(query) : (answer ?? { items: [] });
    },
  };
  const platform = {
    now: clock.now,
    location: { hash: '' },
    setInterval: () => 1,
    clearInterval: () => {},
    fileUrl: () => 'blob:x',
    forgetFileUrl: () => {},
    focus: () => {},
  };
  const screens = createScreenSwitch();
  return { clock, serverDay, api, platform, screens, lookups: createLookups(api) };
}

describe("the screens' default day", () => {
  it("opens the reports on the server's today, keeps a chosen day, and moves on with the server", async () => {
    const shared = sharedFor('2026-12-31', { '/report': (query) => ({ date: query.date }), '/shifts': [] });
    const reports = createReports(shared);
    reports.init();
    shared.screens.show('reports');
    await reports.load();
    assert.deepEqual(
      shared.api.asked.filter((call) => call.path === '/report').map((call) => call.query.date),
      ['2026-12-31', '2026-12-31'],
    );
    assert.equal(reports.shownDate, 'Thursday 2026-12-31');
    assert.equal(reports.today, '2026-12-31', 'no later day to choose');
    shared.screens.show(null);
    shared.clock.ms += 3 * MINUTE; // past the server's midnight
    shared.screens.show('reports');
    assert.equal(reports.date, '2027-01-01', 'the default is the new day');
    reports.date = '2026-12-24';
    shared.screens.show(null);
    shared.screens.show('reports');
    assert.equal(reports.date, '2026-12-24', "the owner's own choice stays");
  });

  it("shows the sales of the server's today, the other filters kept", async () => {
    const shared = sharedFor('2027-01-01', { '/sales': { items: [], total: 0 } });
    const sales = createSales(shared);
    sales.filters.payment = 'card';
    await sales.showToday();
    assert.deepEqual(
      [sales.applied.from, sales.applied.to, sales.applied.payment, sales.today],
      ['2027-01-01', '2027-01-01', 'card', '2027-01-01'],
    );
    const query = shared.api.asked.find((call) => call.path === '/sales').query;
    assert.deepEqual([query.from, query.to], ['2027-01-01', '2027-01-01']);
  });

  it("fills the dashboard's day field with the day the server answered for, names it, and follows today when it is chosen", async () => {
    const shared = sharedFor('2027-01-01', { '/dashboard': (query) => ({ date: query.date || '2027-01-01' }) });
    const dashboard = createDashboard(shared, { draw: () => {} });
    assert.equal(dashboard.pickedDay, '');
    await dashboard.refresh();
    assert.equal(dashboard.pickedDay, '2027-01-01');
    assert.equal(dashboard.today, '2027-01-01');
    assert.deepEqual(
      [dashboard.hourlyTitle, dashboard.topTitle, dashboard.noTopText, dashboard.view.hourlyChart.title],
      ['Sales per hour today', 'Best sellers today', 'No sales yet today.', 'Sales per hour today'],
    );
    dashboard.pickedDay = '2026-12-25';
    await dashboard.refresh();
    assert.equal(shared.api.asked.at(-1).query.date, '2026-12-25');
    assert.deepEqual(
      [dashboard.hourlyTitle, dashboard.topTitle, dashboard.noTopText, dashboard.view.hourlyChart.title],
      [
        'Sales per hour on Friday 2026-12-25',
        'Best sellers on Friday 2026-12-25',
        'No sales on Friday 2026-12-25.',
        'Sales per hour on Friday 2026-12-25',
      ],
      'another day is not called today',
    );
    assert.match(dashboard.cardsLabel, /^The day \(Friday 2026-12-25\) beside/);
    dashboard.pickedDay = '2027-01-01';
    assert.equal(dashboard.day, '', "the server's today again: it follows the day as it moves on");
  });
});
