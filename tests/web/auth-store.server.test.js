// The session store against the reference back office: pairing, activation,
// online sign-in, token check, offline sign-in with the network down, and
// sign-out. Needs build/tarvik-backoffice (override with TARVIK_BACKOFFICE).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { AuthStore } from '../../web/script/auth-store.js';
import { BACKOFFICE, startBackoffice } from '../support/backoffice.js';
import { fakePlatform } from './fakes.js';

const missing = existsSync(BACKOFFICE)
  ? false
  : `back office not built (${BACKOFFICE}); build the tarvik-backoffice target`;

describe('session store against the reference back office', { skip: missing }, () => {
  let server;
  before(async () => {
    server = await startBackoffice();
  });
  after(async () => {
    await server?.stop();
  });

  it('pairs, activates, signs in, verifies, signs in offline and signs out', async () => {
    const { apiUrl: baseUrl, pairingCode: code, staff } = server;
    assert.ok(staff.length > 0, 'demo staff printed');
    const cashier = staff[0];

    // The network can be cut: requests then fail as a browser's would.
    let networkUp = true;
    const fetchFn = (url, init) => {
      if (!networkUp) return Promise.reject(new TypeError('Failed to fetch'));
      return fetch(url, init);
    };
    const platform = fakePlatform({ fetch: fetchFn, setTimeout, clearTimeout });
    let synced = 0;
    const store = new AuthStore({
      platform,
      baseUrl: `${baseUrl}/`,
      onOfflineSync: async () => {
        synced += 1;
      },
    });
    assert.equal(store.session_status, 'logged_out');

    const refused = await store.registerDevice({
      code: { raw: 'NOPE-NOPE', productUuid: 'NOPE-NOPE', labelUuid: null },
      is_safe: false,
      finger_print: platform.randomUUID(),
      client: 'tarvik-pos',
      runtime: 'browser',
    });
    assert.equal(refused.success, false);
    assert.equal(store.terminal_token, '');

    const paired = await store.registerDevice({
      code: { raw: code, productUuid: code, labelUuid: null },
      is_safe: false,
      finger_print: platform.randomUUID(),
      client: 'tarvik-pos',
      runtime: 'browser',
    });
    assert.equal(paired.success, true, paired.message);
    assert.ok(store.terminal_token);
    assert.equal(platform.storage.getItem('terminal_token'), store.terminal_token);

    const activated = await store.activate_and_load_data();
    assert.equal(activated.status, 'active', activated.message);
    assert.ok(store.branches.length > 0 && store.stores.length > 0);
    assert.ok(store.staffs.some((member) => member.email === cashier.email));
    assert.ok(store.terminal_name);

    // A wrong PIN is a field error: the terminal stays unlocked, the PIN line shows it.
    const wrong = await store.login({ email: cashier.email, password: cashier.pin === '0000' ? '1111' : '0000' });
    assert.equal(wrong.success, false);
    assert.equal(wrong.status, 422);
    assert.deepEqual(wrong.errors.password, ['Incorrect PIN.']);
    assert.equal(store.token, null);
    assert.notEqual(store.session_status, 'reauth_required');

    const signedIn = await store.login({ email: cashier.email, password: cashier.pin });
    assert.equal(signedIn.success, true, signedIn.message);
    assert.equal(store.session_status, 'authenticated');
    assert.ok(store.token);
    assert.equal(store.user.email, cashier.email);
    assert.ok(store.hasAbility('pos:transactions'));

    assert.equal(await store.verifySession(), true);
    assert.equal(store.sync_status, 'synced');
    assert.equal(synced, 1);

    const devices = await store.fetchDevices();
    assert.equal(devices.success, true);
    assert.ok(Array.isArray(devices.data) && devices.data.length > 0);

    // Network down: the store goes offline and lets the cached cashier back in.
    networkUp = false;
    await platform.events.dispatch('offline');
    store.lockTerminal();
    assert.equal(store.sync_status, 'offline');
    const offlineWrong = await store.login({ email: '', password: cashier.pin === '0000' ? '1111' : '0000' });
    assert.equal(offlineWrong.success, false);
    assert.equal(store.session_status, 'locked');
    const offline = await store.login({ email: '', password: cashier.pin });
    assert.deepEqual([offline.success, offline.offline], [true, true]);
    assert.equal(store.session_status, 'authenticated');

    // Network back: the token is checked again and still holds.
    networkUp = true;
    await platform.events.dispatch('online');
    assert.equal(store.sync_status, 'synced');
    assert.equal(synced, 2);

    const token = store.token;
    assert.deepEqual(await store.logout(), { success: true });
    assert.equal(store.session_status, 'logged_out');
    assert.equal(platform.storage.getItem('pos_auth_token'), null);

    // The signed-out token no longer opens the API.
    const rejected = await fetch(`${baseUrl}/auth/verify`, {
      headers: { Accept: 'application/json', Authorization: `Bearer ${token}` },
    });
    assert.equal(rejected.status, 401);
  });
});
