// The session store against the reference back office: pairing, activation,
// online sign-in, token check, offline sign-in with the network down, and
// sign-out. Needs build/tarvik-backoffice (override with TARVIK_BACKOFFICE).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { AuthStore } from '../../web/script/auth-store.js';
import { fakePlatform } from './fakes.js';

const binary =
  process.env.TARVIK_BACKOFFICE ?? fileURLToPath(new URL('../../build/tarvik-backoffice', import.meta.url));
const missing = existsSync(binary) ? false : `back office not built (${binary}); build the tarvik-backoffice target`;

// Starts the server on a free loopback port and reads its start-up text:
// the demo staff, the pairing code (the last line before the address) and
// the address itself.
function startBackOffice() {
  const child = spawn(binary, ['--listen', '127.0.0.1:0', '--db', ':memory:', '--demo', '--test-hooks'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(`back office did not start: ${err}`));
    }, 20000);
    child.stderr.on('data', (chunk) => {
      err += chunk;
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`back office exited with ${code}: ${err}`));
    });
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const lines = out.split('\n').map((line) => line.trim());
      const listening = lines.findIndex((line) => /^Listening on http:\/\/\S+\/api\/v1$/.test(line));
      if (listening < 0) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      const baseUrl = lines[listening].slice('Listening on '.length);
      const code = lines.slice(0, listening).filter(Boolean).at(-1);
      const staff = [...out.matchAll(/^\s+(.+?) \((.+?)\)\s+(\S+@\S+)\s+PIN (\d{4})$/gm)].map((m) => ({
        name: m[1],
        email: m[3],
        pin: m[4],
      }));
      resolve({ child, baseUrl, code, staff });
    });
  });
}

describe('session store against the reference back office', { skip: missing }, () => {
  let server;
  before(async () => {
    server = await startBackOffice();
  });
  after(() => {
    server?.child.kill();
  });

  it('pairs, activates, signs in, verifies, signs in offline and signs out', async () => {
    const { baseUrl, code, staff } = server;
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

    const wrong = await store.login({ email: cashier.email, password: cashier.pin === '0000' ? '1111' : '0000' });
    assert.equal(wrong.success, false);
    assert.equal(store.token, null);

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
