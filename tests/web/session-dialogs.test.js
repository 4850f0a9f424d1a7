import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { deviceIp, deviceLastActive, deviceRevokeId, deviceTitle } from '../../web/script/session-dialogs.js';
import { makeTerminal, requests, response, settle, signedIn } from './register-fixture.js';

const toasts = (app) => app.toasts.map(({ type, title, message }) => [type, title, message]);
const overlayShown = (app) => !app.isAuthenticated || app.is_locked;

describe('device entries', () => {
  const cases = [
    [
      { id: 1, device_name: 'Till 1', name: 'x', ip_address: '10.0.0.4', last_active: '2 min ago' },
      ['Till 1', 'IP: 10.0.0.4', 'Last active: 2 min ago', 1],
    ],
    [{ id: 0, name: 'Phone' }, ['Phone', 'IP: 127.0.0.1', 'Last active: Now', 0]],
    [
      { token_id: 'tok-9', device_name: '', name: '' },
      ['Terminal Session', 'IP: 127.0.0.1', 'Last active: Now', 'tok-9'],
    ],
    [{ id: '', token_id: 12 }, ['Terminal Session', 'IP: 127.0.0.1', 'Last active: Now', 12]],
  ];
  for (const [device, expected] of cases) {
    it(`${JSON.stringify(device)} shows as ${expected.slice(0, 1)}`, () => {
      assert.deepEqual(
        [deviceTitle(device), deviceIp(device), deviceLastActive(device), deviceRevokeId(device)],
        expected,
      );
    });
  }
});

describe('token verification', () => {
  // Name, the server's answer, the toasts, whether the shield shows the token
  // verified, and the header afterwards.
  const cases = [
    [
      'accepted',
      () => response(200, { success: true, status: 'authenticated' }),
      ['Verifying Token', 'Data Synchronized', 'Token Verified'],
      true,
      'Online',
    ],
    ['rejected', () => response(401, {}), ['Verifying Token', 'Verification Failed'], false, 'Re-Auth Required'],
    [
      'server unreachable',
      () => {
        throw new TypeError('Failed to fetch');
      },
      ['Verifying Token', 'Server Unreachable'],
      false,
      'Server Unreachable',
    ],
    [
      'an answer that says nothing of the token',
      () => response(500, {}),
      ['Verifying Token', 'Token Not Verified'],
      false,
      'Server Unreachable',
    ],
  ];
  for (const [name, answer, titles, verified, header] of cases) {
    it(`${name}: ${titles.at(-1)}`, async () => {
      const { app } = makeTerminal({ storage: signedIn(), routes: { 'GET /auth/verify': answer } });
      await app.triggerManualVerification();
      assert.deepEqual(
        app.toasts.map((t) => t.title),
        titles,
      );
      assert.equal(app.tokenVerified, verified);
      assert.equal(app.sync_statusText, header);
    });
  }

  it('says why when the server is unreachable, and a verified shield goes when the server does', async () => {
    let up = true;
    const { app } = makeTerminal({
      storage: signedIn(),
      routes: {
        'GET /auth/verify': () => {
          if (!up) throw new TypeError('Failed to fetch');
          return response(200, { success: true, status: 'authenticated' });
        },
      },
    });
    await app.triggerManualVerification();
    assert.equal(app.tokenVerified, true);
    up = false;
    await app.triggerManualVerification();
    assert.deepEqual(app.toasts.at(-1), {
      ...app.toasts.at(-1),
      type: 'warning',
      title: 'Server Unreachable',
      message: 'The session stays signed in offline.',
    });
    assert.equal(app.tokenVerified, false);
    assert.equal(app.isAuthenticated, true, 'the session stays');
  });
});

describe('what the register says of the back office', () => {
  // The header, the sync control's label and tooltip, and the sync dialog's
  // status row, together.
  const says = (app) => [app.sync_statusText, app.getAutoSyncStatus(), app.connection.title, app.connection.status];
  const UNREACHABLE = [
    'Server Unreachable',
    'Server unreachable',
    'Server Unreachable - Click to try the pending sales again',
    '🟠 Server Unreachable',
  ];
  const CONNECTED = ['Online', 'Synced', 'Connected - Click to sync pending sales', '🟢 Connected'];

  it('keeps an unanswered token check through a lock, an unlock, an offline sign-in and a reload', async () => {
    let up = false;
    const routes = {
      'GET /auth/verify': () => {
        if (!up) throw new TypeError('Failed to fetch');
        return response(200, { success: true, status: 'authenticated' });
      },
      'POST /login': () => {
        throw new TypeError('Failed to fetch');
      },
    };
    const { app, storage } = makeTerminal({ storage: signedIn(), routes });
    assert.deepEqual(says(app), CONNECTED);
    await app.triggerManualVerification();
    assert.deepEqual(says(app), UNREACHABLE, 'after the check');

    app.lockTerminal();
    assert.deepEqual(says(app), UNREACHABLE, 'locked');
    app.authStore.unlockTerminal();
    assert.deepEqual(says(app), UNREACHABLE, 'unlocked');

    const again = makeTerminal({ storage, routes }).app;
    assert.deepEqual(says(again), UNREACHABLE, 'after a reload');

    up = true;
    await again.triggerManualVerification();
    assert.deepEqual(says(again), CONNECTED, 'once the server answers');
    assert.deepEqual(says(makeTerminal({ storage, routes }).app), CONNECTED, 'and after the next reload');
  });

  it('says offline, not unreachable, when the network is down', () => {
    const { app } = makeTerminal({ storage: signedIn({ pos_server_unreachable: 'true' }), online: false });
    assert.deepEqual(says(app), ['Offline Mode (Cached)', 'Offline', 'Offline - Waiting for connection', '🔴 Offline']);
  });
});

describe('session dialog', () => {
  it('locks the terminal behind the PIN step', () => {
    const { app, storage } = makeTerminal({ storage: signedIn() });
    app.showLogoutModal = true;
    app.lockTerminal();
    assert.equal(app.showLogoutModal, false);
    assert.equal(storage.getItem('pos_is_locked'), 'true');
    assert.equal(overlayShown(app), true);
    assert.equal(app.signInSteps.pin, true);
    assert.deepEqual(toasts(app), [['info', 'Terminal Locked', 'POS terminal has been locked.']]);
  });

  it('signs out offline without a request and ends at the PIN step', async () => {
    const { app, fetch, storage } = makeTerminal({ storage: signedIn(), online: false });
    app.showLogoutModal = true;
    app.password = '1234';
    await app.logoutCurrentTerminal();
    assert.equal(fetch.calls.length, 0);
    assert.deepEqual([app.showLogoutModal, app.password], [false, '']);
    assert.equal(storage.getItem('pos_auth_token'), null);
    assert.equal(overlayShown(app), true);
    assert.equal(app.signInSteps.pin, true);
    assert.deepEqual(toasts(app), [['info', 'Logged Out', 'Terminal session ended.']]);
  });

  it('signs out everywhere through the server when online', async () => {
    const { app, fetch } = makeTerminal({
      storage: signedIn(),
      routes: { 'POST /logout-all': () => response(200, {}) },
    });
    await app.logoutAllDevices();
    assert.deepEqual(requests(fetch), ['POST /logout-all']);
    assert.equal(overlayShown(app), true);
    assert.deepEqual(toasts(app), [
      ['warning', 'Logged Out Everywhere', 'All terminal sessions across all devices revoked.'],
    ]);
  });

  it('shows the sync state in the danger colour only when the header dot is danger', async () => {
    const { app } = makeTerminal({ storage: signedIn() });
    assert.equal(app.syncStateIsDanger, false);
    app.authStore.handleUnauthorized();
    assert.equal(app.sync_statusText, 'Re-Auth Required');
    assert.equal(app.syncStateIsDanger, true);
  });
});

describe('device dialog', () => {
  const DEVICES = [
    { id: 1, device_name: 'Till 1', is_current: true },
    { id: 2, device_name: 'Till 2' },
    { token_id: 2, device_name: 'Old Till 2' },
    { id: 3, name: 'Tablet' },
  ];

  it("replaces the session dialog and lists the account's terminals", async () => {
    let answer;
    const { app } = makeTerminal({
      storage: signedIn(),
      routes: {
        'GET /devices': () =>
          new Promise((resolve) => {
            answer = resolve;
          }),
      },
    });
    app.showLogoutModal = true;
    app.deviceActionMessage = 'stale';
    const opening = app.openDevicesModal();
    assert.deepEqual(
      [app.showLogoutModal, app.showDevicesModal, app.isFetchingDevices, app.deviceActionMessage],
      [false, true, true, ''],
    );
    await settle();
    answer(response(200, { success: true, data: DEVICES }));
    await opening;
    assert.equal(app.isFetchingDevices, false);
    assert.deepEqual(app.devicesList, DEVICES);
  });

  const placeholderCases = [
    ['offline', { online: false }],
    ['a server error', { routes: { 'GET /devices': () => response(500, {}) } }],
    ['an answer without data', { routes: { 'GET /devices': () => response(200, { success: true }) } }],
  ];
  for (const [name, options] of placeholderCases) {
    it(`lists this terminal alone on ${name}`, async () => {
      const { app } = makeTerminal({ storage: signedIn(), ...options });
      await app.openDevicesModal();
      assert.deepEqual(app.devicesList, [
        {
          id: 'dev-1',
          device_name: 'Till 1',
          is_current: true,
          last_active: 'Just now',
          ip_address: '127.0.0.1',
        },
      ]);
      assert.deepEqual(app.toasts, []);
    });
  }

  it('revokes by id, dropping every entry that matches by id or token id', async () => {
    let answer;
    const { app, fetch } = makeTerminal({
      storage: signedIn(),
      routes: {
        'DELETE /devices/2': () =>
          new Promise((resolve) => {
            answer = resolve;
          }),
      },
    });
    app.devicesList = structuredClone(DEVICES);
    const revoking = app.revokeDeviceSession(2);
    assert.equal(app.deviceActionMessage, 'Revoking device token...');
    await settle();
    answer(response(200, { success: true }));
    await revoking;
    assert.deepEqual(requests(fetch), ['DELETE /devices/2']);
    assert.equal(app.deviceActionMessage, '');
    assert.deepEqual(
      app.devicesList.map((d) => deviceTitle(d)),
      ['Till 1', 'Tablet'],
    );
    assert.deepEqual(toasts(app), [['success', 'Device Revoked', 'Session revoked successfully.']]);
  });

  const refusals = [
    [
      'the server refuses',
      { routes: { 'DELETE /devices/dev-1': () => response(404, { message: 'Unknown device.' }) } },
      'Unknown device.',
    ],
    [
      'the server refuses without a message',
      { routes: { 'DELETE /devices/dev-1': () => response(200, { success: false }) } },
      'Could not revoke session.',
    ],
    ['offline', { online: false }, 'Cannot revoke devices while offline.'],
  ];
  for (const [name, options, message] of refusals) {
    it(`keeps the list when ${name}`, async () => {
      const { app } = makeTerminal({ storage: signedIn(), ...options });
      await app.openDevicesModal();
      const before = structuredClone(app.devicesList);
      await app.revokeDeviceSession('dev-1');
      assert.deepEqual(app.devicesList, before);
      assert.deepEqual(toasts(app).at(-1), ['error', 'Revocation Failed', message]);
    });
  }
});
