// The owner's page's frame: formatting, hash routes and what a role may
// reach, and the sign-in / session-ended / sign-out round.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  change,
  count,
  dateTime,
  dayLabel,
  localDay,
  money,
  timeOfDay,
  weekday,
} from '../../backoffice/page/script/format.js';
import { createScreenSwitch, screenOf, screensFor } from '../../backoffice/page/script/screens.js';
import { createShared } from '../../backoffice/page/script/shared.js';
import { createOwnerApp, SESSION_ENDED, SIGNED_OUT } from '../../backoffice/page/script/app.js';
import { moneyText } from '../../web/script/money.js';

describe('formatting', () => {
  it('writes money as the register does, to the cent', () => {
    for (const value of [0, 12.5, '12.50', 1234.56, -3.2, 0.1 + 0.2, null, 'x']) {
      assert.equal(money(value), moneyText('', value), String(value));
    }
    assert.equal(money(0.1 + 0.2), '0.30');
    assert.equal(money('7.05', '€'), '€7.05');
    assert.equal(count(1234567), '1,234,567');
  });

  it("shows a server time as the server wrote it, whatever the browser's zone", () => {
    assert.equal(dateTime('2026-03-14T23:59:59+05:30'), '2026-03-14 23:59');
    assert.equal(dateTime('2026-03-14T00:01:00-08:00'), '2026-03-14 00:01');
    assert.equal(dateTime('2026-03-14'), '2026-03-14');
    assert.equal(dateTime(null), '');
    assert.equal(timeOfDay('2026-03-14T09:05:00Z'), '09:05');
  });

  it('names the weekday of a calendar day without a zone', () => {
    assert.equal(weekday('2026-12-31'), 'Thursday');
    assert.equal(weekday('2024-02-29'), 'Thursday');
    assert.equal(dayLabel('2026-03-01'), 'Sun 1 Mar');
    assert.equal(weekday('not a day'), '');
  });

  it("takes the browser's local day for a form's default", () => {
    const noon = new Date(2026, 2, 14, 12, 0, 0).getTime();
    assert.equal(localDay(noon), '2026-03-14');
    assert.equal(localDay(new Date(2026, 0, 1, 0, 0, 1).getTime()), '2026-01-01');
  });

  it('writes the change from a week before in cents, not floats', () => {
    const cases = [
      [110, 100, '+10%'],
      [90, 100, '-10%'],
      [0.3, 0.1 + 0.2, '0%'],
      [5, 0, 'new'],
      [0, 0, ''],
      [0, 20, '-100%'],
      [1, 3, '-66.7%'],
    ];
    for (const [now, before, text] of cases) assert.equal(change(now, before), text, `${now} vs ${before}`);
  });
});

describe('screens and roles', () => {
  it('routes a hash to a screen the role may see, else to the dashboard', () => {
    const cases = [
      ['#/sales', 'owner', 'sales'],
      ['#/users', 'owner', 'users'],
      ['#/users', 'manager', 'dashboard'],
      ['#/products?q=milk', 'manager', 'products'],
      ['', 'owner', 'dashboard'],
      ['#/nowhere', 'owner', 'dashboard'],
      ['#sales', 'owner', 'sales'],
    ];
    for (const [hash, role, screen] of cases) assert.equal(screenOf(hash, role), screen, `${hash} as ${role}`);
    assert.ok(!screensFor('manager').some((screen) => screen.name === 'users'));
    assert.ok(screensFor('owner').some((screen) => screen.name === 'users'));
  });

  it('enters and leaves screens as the current one changes', () => {
    const screens = createScreenSwitch();
    const seen = [];
    screens.show('sales');
    screens.on('sales', { enter: () => seen.push('enter sales'), leave: () => seen.push('leave sales') });
    screens.on('dashboard', { enter: () => seen.push('enter dashboard') });
    screens.show('dashboard');
    screens.show('dashboard');
    screens.show(null);
    assert.deepEqual(seen, ['enter sales', 'leave sales', 'enter dashboard']);
  });
});

// A browser stand-in: the session endpoints as scripted, a hash that
// announces its changes.
function fakePlatform(routes) {
  const listeners = [];
  const focused = [];
  let hash = '';
  const platform = {
    focused,
    fetch: async (url, init) => {
      const key = `${init.method} ${url.replace(/\?.*/, '')}`;
      const answer = routes[key] ?? { status: 404, body: { message: 'Not found.' } };
      const value = typeof answer === 'function' ? answer(init) : answer;
      return new Response(value.status === 204 ? null : JSON.stringify(value.body ?? {}), {
        status: value.status ?? 200,
      });
    },
    now: () => 0,
    setInterval: () => 1,
    clearInterval: () => {},
    location: {
      get hash() {
        return hash;
      },
      set hash(value) {
        hash = value;
        for (const listener of listeners) listener();
      },
      onChange: (fn) => listeners.push(fn),
    },
    focus: (id) => focused.push(id),
  };
  return platform;
}

describe('signing in and out', () => {
  const manager = { id: 2, email: 'm@shop.test', name: 'Mia', role: 'manager' };

  it('signs in, shows the screens the role may see, and keeps a manager off Users', async () => {
    const platform = fakePlatform({
      'GET /admin/api/session': { status: 401, body: { message: 'Please sign in.' } },
      'POST /admin/api/session': (init) =>
        JSON.parse(init.body).password === 'right-password'
          ? { body: { user: manager, csrf: 'c' } }
          : { status: 401, body: { message: 'Wrong e-mail or password.' } },
    });
    const app = createOwnerApp(createShared(platform));
    await app.init();
    assert.equal(app.signedIn, false);
    assert.equal(app.notice, '', 'no session at start is not an ended one');
    assert.equal(platform.focused.at(-1), 'sign-in-email');

    await app.signIn();
    assert.equal(app.signInError, 'Enter your e-mail address and password.');

    app.email = ' m@shop.test ';
    app.password = 'wrong';
    await app.signIn();
    assert.equal(app.signInError, 'Wrong e-mail or password.');
    assert.equal(app.signedIn, false);

    app.password = 'right-password';
    platform.location.hash = '#/users';
    await app.signIn();
    assert.equal(app.signedIn, true);
    assert.equal(app.password, '', 'the password is not kept');
    assert.equal(app.screen, 'dashboard');
    assert.equal(platform.location.hash, '#/dashboard');
    assert.ok(!app.nav.some((item) => item.name === 'users'));
    platform.location.hash = '#/sales';
    assert.equal(app.screen, 'sales');
    assert.equal(app.currentFor('sales'), 'page');
    assert.equal(platform.focused.at(-1), 'sales-title');
  });

  it('brings the sign-in back when any call answers 401, and on sign out', async () => {
    let deleted = 0;
    const platform = fakePlatform({
      'GET /admin/api/session': { body: { user: { ...manager, role: 'owner' }, csrf: 'c' } },
      'GET /admin/api/dashboard': { status: 401, body: { message: 'Your session has expired.' } },
      'DELETE /admin/api/session': () => {
        deleted += 1;
        return { status: 204 };
      },
    });
    const shared = createShared(platform);
    const app = createOwnerApp(shared);
    await app.init();
    assert.equal(app.signedIn, true, 'the cookie from before still holds');
    await assert.rejects(shared.api.get('/dashboard'), { status: 401 });
    assert.equal(app.signedIn, false);
    assert.equal(app.notice, SESSION_ENDED);
    assert.equal(shared.screens.current, null, 'no screen keeps running signed out');

    await app.check();
    assert.equal(app.signedIn, true);
    await app.signOut();
    assert.equal(deleted, 1);
    assert.equal(app.signedIn, false);
    assert.equal(app.notice, SIGNED_OUT);
  });
});
