import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { AuthStore, OFFLINE_VERIFIER_KEY } from '../../web/script/auth-store.js';
import { createVerifier } from '../../web/script/offline-verifier.js';
import { PIN_LIMIT_KEY, pinLockDuration } from '../../web/script/pin-limit.js';
import { fakeFetch, fakePlatform, response } from './fakes.js';

const DEFAULT_ABILITIES = ['pos:access', 'pos:transactions', 'pos:offline-sync'];
const ANN = { id: 7, name: 'Ann', role: 'cashier', email: 'ann@shop.test', client_id: 3 };
const BRANCH = { id: 1, name: 'Main', address: '1 High St' };
const STORE = { id: 2, name: 'Front', address: 'Ground floor' };

function signedIn(extra = {}) {
  return {
    pos_auth_token: 'tok',
    pos_auth_user: JSON.stringify(ANN),
    pos_auth_abilities: JSON.stringify(DEFAULT_ABILITIES),
    terminal_token: 'term-key',
    ...extra,
  };
}

// A store over fake storage and a transport answering by path.
function makeStore({ storage = {}, online = true, routes = {}, onOfflineSync, platform: extra = {} } = {}) {
  const fetch = fakeFetch((url, init) => {
    const path = new URL(url).pathname.replace('/api/v1', '');
    const route = routes[`${init.method} ${path}`];
    if (!route) return response(404, {});
    return route(JSON.parse(init.body ?? 'null'), init);
  });
  const platform = fakePlatform({ storage, online, fetch, ...extra });
  const store = new AuthStore({ platform, onOfflineSync, baseUrl: 'https://office.test/api/v1' });
  return { store, platform, fetch, storage: platform.storage };
}

describe('start-up', () => {
  it('restores session and sync state from what is stored', () => {
    const cases = [
      {
        name: 'empty storage, online',
        storage: {},
        online: true,
        session: 'logged_out',
        sync: 'synced',
        locked: false,
      },
      {
        name: 'empty storage, offline',
        storage: {},
        online: false,
        session: 'logged_out',
        sync: 'offline',
        locked: false,
      },
      {
        name: 'token without user',
        storage: { pos_auth_token: 'tok' },
        session: 'logged_out',
        sync: 'synced',
        locked: false,
        token: 'tok',
      },
      {
        name: 'signed in, unlocked',
        storage: signedIn({ pos_is_locked: 'false' }),
        session: 'authenticated',
        sync: 'synced',
        locked: false,
        token: 'tok',
      },
      {
        name: 'signed in, locked',
        storage: signedIn({ pos_is_locked: 'true' }),
        session: 'locked',
        sync: 'synced',
        locked: true,
        token: 'tok',
      },
      {
        name: 'lock flag without session',
        storage: { pos_is_locked: 'true' },
        session: 'logged_out',
        sync: 'synced',
        locked: true,
      },
      {
        name: 'empty token',
        storage: signedIn({ pos_auth_token: '' }),
        session: 'logged_out',
        sync: 'synced',
        locked: false,
      },
    ];
    for (const c of cases) {
      const { store } = makeStore({ storage: c.storage, online: c.online ?? true });
      assert.equal(store.session_status, c.session, c.name);
      assert.equal(store.sync_status, c.sync, c.name);
      assert.equal(store.is_locked, c.locked, c.name);
      assert.equal(store.token, c.token ?? null, c.name);
    }
  });

  it('makes an 8-character terminal id once and keeps it', () => {
    const { store, storage } = makeStore();
    assert.match(store.device_id, /^[0-9a-f]{8}$/);
    assert.equal(storage.getItem('pos_device_id'), store.device_id);
    assert.equal(store.deviceId, store.device_id);

    const again = makeStore({ storage: { pos_device_id: 'abc12345' } }).store;
    assert.equal(again.device_id, 'abc12345');

    const noUuid = makeStore({ platform: { randomUUID: undefined } }).store;
    assert.match(noUuid.device_id, /^[0-9a-z]{8}$/);
  });

  it('ignores stored values that do not parse', () => {
    const { store } = makeStore({
      storage: signedIn({
        staff: '{oops',
        store: 'nope',
        branche: JSON.stringify(BRANCH),
        pos_auth_user: '{',
        pos_auth_abilities: '[',
      }),
    });
    assert.equal(store.staff, null);
    assert.equal(store.store, null);
    assert.deepEqual(store.branche, BRANCH);
    assert.equal(store.user, null);
    assert.equal(store.session_status, 'logged_out');
    assert.deepEqual(store.abilities, DEFAULT_ABILITIES);
  });

  it('grants abilities by name or "*", and none when the stored list is not a list', () => {
    const cases = [
      [JSON.stringify(['*']), true],
      [JSON.stringify(['pos:access']), false],
      [undefined, true],
      [JSON.stringify({ 'pos:transactions': true }), false],
      ['null', false],
    ];
    for (const [stored, expected] of cases) {
      const storage = stored === undefined ? {} : { pos_auth_abilities: stored };
      assert.equal(makeStore({ storage }).store.hasAbility('pos:transactions'), expected, String(stored));
    }
  });
});

describe('network changes and token checks', () => {
  it('listens to the window itself and verifies on "online" when a token is held', async () => {
    const { store, platform, fetch } = makeStore({
      storage: signedIn(),
      online: false,
      routes: { 'GET /auth/verify': () => response(200, { status: 'authenticated' }) },
    });
    assert.equal(platform.events.count('online'), 1);
    assert.equal(platform.events.count('offline'), 1);

    await platform.events.dispatch('online');
    assert.equal(store.is_online, true);
    assert.equal(fetch.calls.length, 1);
    assert.equal(fetch.calls[0].init.headers.Authorization, 'Bearer tok');
    assert.equal(store.sync_status, 'synced');

    await platform.events.dispatch('offline');
    assert.equal(store.is_online, false);
    assert.equal(store.sync_status, 'offline');
    assert.equal(fetch.calls.length, 1);
  });

  it('routes its own events through the attached view', async () => {
    const { store, platform } = makeStore({
      storage: signedIn(),
      routes: { 'GET /products/all': () => response(401, {}) },
    });
    const writes = [];
    const view = new Proxy(store, {
      set(target, key, value) {
        writes.push(key);
        target[key] = value;
        return true;
      },
    });
    store.attachView(view);
    await platform.events.dispatch('offline');
    assert.ok(writes.includes('is_online'));
    writes.length = 0;
    // A 401 to any request reaches handleUnauthorized through the view.
    await store.client.getProducts();
    assert.ok(writes.includes('session_status'));
    assert.equal(store.session_status, 'reauth_required');
  });

  it('classifies verification answers', async () => {
    const cases = [
      {
        name: '200',
        answer: () => response(200, {}),
        outcome: true,
        session: 'authenticated',
        sync: 'synced',
        synced: 1,
      },
      {
        name: '200 with body status "authenticated" and success false',
        answer: () => response(200, { success: false, status: 'authenticated' }),
        outcome: true,
        session: 'authenticated',
        sync: 'synced',
        synced: 1,
      },
      {
        name: '200 with another body status',
        answer: () => response(200, { status: 'expired' }),
        outcome: true,
        session: 'authenticated',
        sync: 'offline',
        synced: 0,
      },
      {
        name: '500',
        answer: () => response(500, ''),
        outcome: true,
        session: 'authenticated',
        sync: 'offline',
        synced: 0,
      },
      {
        name: 'unreachable',
        answer: () => {
          throw new TypeError('connect ECONNREFUSED');
        },
        outcome: true,
        session: 'authenticated',
        sync: 'offline',
        synced: 0,
      },
      {
        name: '401',
        answer: () => response(401, {}),
        outcome: false,
        session: 'reauth_required',
        sync: 'reauth_required',
        synced: 0,
      },
      {
        name: '200 while locked',
        storage: signedIn({ pos_is_locked: 'true' }),
        answer: () => response(200, {}),
        outcome: true,
        session: 'locked',
        sync: 'synced',
        synced: 1,
      },
    ];
    for (const c of cases) {
      let synced = 0;
      const { store } = makeStore({
        storage: c.storage ?? signedIn(),
        routes: { 'GET /auth/verify': c.answer },
        onOfflineSync: async () => {
          synced += 1;
        },
      });
      assert.equal(await store.verifySession(), c.outcome, c.name);
      assert.equal(store.session_status, c.session, c.name);
      assert.equal(store.sync_status, c.sync, c.name);
      assert.equal(synced, c.synced, c.name);
    }
  });

  it('shows "syncing" while the check is under way and ignores a failing sync callback', async () => {
    let release;
    const { store } = makeStore({
      storage: signedIn(),
      routes: { 'GET /auth/verify': () => new Promise((resolve) => (release = () => resolve(response(200, {})))) },
      onOfflineSync: async () => {
        throw new Error('sync failed');
      },
    });
    const pending = store.verifySession();
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(store.sync_status, 'syncing');
    release();
    assert.equal(await pending, true);
    assert.equal(store.sync_status, 'synced');
  });

  it('does not verify without a token', async () => {
    const { store, fetch } = makeStore();
    assert.equal(await store.verifySession(), false);
    assert.equal(fetch.calls.length, 0);
    assert.equal(store.sync_status, 'synced');
  });

  it('locks on a rejected token, keeps the session data, and an accepted check later does not unlock', async () => {
    let answer = response(401, {});
    const { store, storage } = makeStore({ storage: signedIn(), routes: { 'GET /auth/verify': () => answer } });
    await store.verifySession();
    store.handleUnauthorized();
    assert.equal(store.session_status, 'reauth_required');
    assert.equal(store.sync_status, 'reauth_required');
    assert.equal(store.is_locked, true);
    assert.equal(storage.getItem('pos_is_locked'), 'true');
    assert.equal(store.token, 'tok');
    assert.deepEqual(store.user, ANN);
    assert.equal(store.unlockTerminal(), false);

    answer = response(200, {});
    assert.equal(await store.verifySession(), true);
    assert.equal(store.session_status, 'locked');
    assert.equal(store.unlockTerminal(), true);
    assert.equal(store.session_status, 'authenticated');
    assert.equal(storage.getItem('pos_is_locked'), 'false');
  });
});

describe('pairing and activation', () => {
  const activeAnswer = {
    success: true,
    status: 'active',
    branches: [BRANCH],
    stores: [STORE],
    staffs: [ANN],
    client: { name: 'Corner Shop' },
    terminal_name: 'Till 1',
  };

  it('refuses both while offline without a request', async () => {
    const { store, fetch } = makeStore({ online: false });
    const offline = { success: false, status: 0, message: 'Terminal is offline.' };
    assert.deepEqual(await store.activate_and_load_data(), offline);
    assert.deepEqual(await store.registerDevice({ code: {} }), offline);
    assert.equal(fetch.calls.length, 0);
  });

  it('stores the terminal key of an accepted registration only', async () => {
    let answer = { success: true, key: 'new-key' };
    const { store, storage, fetch } = makeStore({
      routes: { 'POST /auth/register-device': () => response(200, answer) },
    });
    const fields = { code: { id: 'pair-1' }, is_safe: true, finger_print: 'fp', client: 'c', runtime: 'r' };
    const result = await store.registerDevice(fields);
    assert.equal(result.key, 'new-key');
    assert.deepEqual(fetch.calls[0].body, fields);
    assert.equal(store.terminal_token, 'new-key');
    assert.equal(storage.getItem('terminal_token'), 'new-key');

    answer = { success: true, key: '' };
    await store.registerDevice(fields);
    assert.equal(store.terminal_token, 'new-key');
  });

  it('loads the business lists from an "active" answer', async () => {
    const cases = [
      { answer: activeAnswer, name: 'Till 1', lists: [[BRANCH], [STORE], [ANN]], business: { name: 'Corner Shop' } },
      { answer: { success: true, status: 'active' }, name: 'Terminal', lists: [[], [], []], business: {} },
      {
        answer: { ...activeAnswer, terminal_name: '', staffs: 'x' },
        name: 'Terminal',
        lists: [[BRANCH], [STORE], []],
        business: { name: 'Corner Shop' },
      },
    ];
    for (const c of cases) {
      const { store, storage, fetch } = makeStore({
        storage: { terminal_token: 'term-key' },
        routes: { 'POST /auth/device-activation': () => response(200, c.answer) },
      });
      const result = await store.activate_and_load_data();
      assert.equal(result.status, 'active');
      assert.deepEqual(fetch.calls[0].body, { terminal_token: 'term-key' });
      assert.deepEqual([store.branches, store.stores, store.staffs], c.lists);
      assert.deepEqual(storage.json('staffs'), c.lists[2]);
      assert.deepEqual(storage.json('business'), c.business);
      assert.equal(store.terminal_name, c.name);
      assert.equal(store.deviceName, c.name);
      assert.equal(storage.getItem('terminal_name'), c.name);
    }
  });

  it('returns to pairing on a "pairing" answer, keeping branch, store and staff', async () => {
    const { store, storage } = makeStore({
      storage: signedIn({
        staff: JSON.stringify(ANN),
        store: JSON.stringify(STORE),
        branche: JSON.stringify(BRANCH),
        staffs: JSON.stringify([ANN]),
        terminal_name: 'Till 1',
        products: '[]',
        [OFFLINE_VERIFIER_KEY]: '{}',
      }),
      routes: { 'POST /auth/device-activation': () => response(200, { success: false, status: 'pairing' }) },
    });
    const result = await store.activate_and_load_data();
    assert.deepEqual(result, { success: false, status: 'pairing' });
    assert.equal(store.session_status, 'logged_out');
    assert.equal(store.token, null);
    assert.equal(store.terminal_token, '');
    for (const key of [
      'terminal_token',
      'pos_auth_token',
      'pos_auth_user',
      'products',
      'terminal_name',
      OFFLINE_VERIFIER_KEY,
    ]) {
      assert.equal(storage.has(key), false, key);
    }
    assert.deepEqual([store.staff, store.store, store.branche], [ANN, STORE, BRANCH]);
    assert.deepEqual(storage.json('staff'), ANN);
    assert.deepEqual(storage.json('staffs'), [ANN]);
  });

  it('changes nothing on any other answer', async () => {
    const { store, storage } = makeStore({
      storage: signedIn(),
      routes: { 'POST /auth/device-activation': () => response(500, { message: 'Down' }) },
    });
    const result = await store.activate_and_load_data();
    assert.equal(result.message, 'Down');
    assert.equal(store.terminal_token, 'term-key');
    assert.equal(store.session_status, 'authenticated');
    assert.equal(storage.has('business'), false);
  });
});

describe('sign-in', () => {
  let verifier;
  before(async () => {
    verifier = JSON.stringify(await createVerifier(webcrypto, ANN.email, '4821'));
  });

  it('signs in online, stores the session and a verifier that does not contain the PIN', async () => {
    const { store, storage, fetch } = makeStore({
      storage: { terminal_token: 'term-key', pos_is_locked: 'true' },
      routes: {
        'POST /auth/login': () =>
          response(200, { success: true, data: { user: ANN, token: 'tok-9', abilities: ['*'] } }),
      },
    });
    const result = await store.login({ email: ANN.email, password: '4821' });
    assert.equal(result.success, true);
    assert.deepEqual(fetch.calls[0].body, {
      email: ANN.email,
      password: '4821',
      terminal_token: 'term-key',
      // Refunds too: the back office grants them only to staff who may give them.
      abilities: [...DEFAULT_ABILITIES, 'pos:refunds'],
    });
    assert.equal(store.session_status, 'authenticated');
    assert.equal(store.is_locked, false);
    assert.equal(store.sync_status, 'synced');
    assert.deepEqual(
      ['pos_auth_token', 'pos_auth_user', 'pos_auth_abilities', 'pos_is_locked'].map((k) => storage.getItem(k)),
      ['tok-9', JSON.stringify(ANN), '["*"]', 'false'],
    );
    const saved = storage.json(OFFLINE_VERIFIER_KEY);
    assert.equal(saved.email, ANN.email);
    assert.ok(saved.iterations >= 600000);
    assert.equal(saved.salt.length, 32);
    assert.ok(!storage.getItem(OFFLINE_VERIFIER_KEY).includes('4821'));
  });

  it('falls back to the default abilities and ignores an answer without data', async () => {
    let answer = { success: true, data: { user: ANN, token: 't' } };
    const { store } = makeStore({
      routes: { 'POST /auth/login': () => response(200, answer) },
      platform: { crypto: undefined },
    });
    await store.login({ email: ANN.email, password: '1' });
    assert.deepEqual(store.abilities, DEFAULT_ABILITIES);

    store.clearLocalSession();
    answer = { success: true };
    const result = await store.login({ email: ANN.email, password: '1' });
    assert.deepEqual(result, { success: true, status: 200 });
    assert.equal(store.session_status, 'logged_out');
    assert.equal(store.token, null);
  });

  it('yields a wrong PIN (422) as a field error and stays unlocked', async () => {
    const { store, storage } = makeStore({
      routes: {
        'POST /auth/login': () =>
          response(422, { message: 'Incorrect e-mail or PIN.', errors: { password: ['Incorrect PIN.'] } }),
      },
    });
    const result = await store.login({ email: ANN.email, password: '0000' });
    assert.equal(result.status, 422);
    assert.deepEqual(result.errors, { password: ['Incorrect PIN.'] });
    assert.equal(store.is_locked, false);
    assert.notEqual(store.session_status, 'reauth_required');
    assert.equal(storage.getItem('pos_is_locked'), null);
  });

  it('locks the terminal on a 401 (a rejected key or token) during sign-in and yields the failure', async () => {
    const { store, storage } = makeStore({
      storage: signedIn(),
      routes: { 'POST /auth/login': () => response(401, { message: 'Unauthenticated.' }) },
    });
    const result = await store.login({ email: ANN.email, password: '0000' });
    assert.deepEqual(result, { success: false, status: 401, message: 'Unauthenticated.' });
    assert.equal(store.session_status, 'reauth_required');
    assert.equal(store.is_locked, true);
    assert.equal(storage.getItem('pos_is_locked'), 'true');
  });

  it('accepts an offline sign-in only for the cached user with the right PIN', async () => {
    const refused = {
      success: false,
      status: 0,
      message: 'Terminal is offline. Offline unlock only available for cached user.',
    };
    const cases = [
      { name: 'empty e-mail, right PIN', email: '', pin: '4821', accepted: true },
      { name: 'own e-mail, right PIN', email: ANN.email, pin: '4821', accepted: true },
      { name: 'wrong PIN', email: ANN.email, pin: '4822', accepted: false },
      { name: "another user's e-mail", email: 'bob@shop.test', pin: '4821', accepted: false },
      { name: 'no cached user', email: '', pin: '4821', accepted: false, storage: { pos_auth_user: '' } },
      { name: 'no verifier', email: '', pin: '4821', accepted: false, storage: { [OFFLINE_VERIFIER_KEY]: '' } },
      {
        name: 'verifier of another e-mail',
        email: '',
        pin: '4821',
        accepted: false,
        storage: { [OFFLINE_VERIFIER_KEY]: verifier.replace(ANN.email, 'bob@shop.test') },
      },
      {
        name: 'weakened verifier',
        email: '',
        pin: '4821',
        accepted: false,
        storage: { [OFFLINE_VERIFIER_KEY]: verifier.replace('600000', '1') },
      },
    ];
    for (const c of cases) {
      const { store, storage, fetch } = makeStore({
        online: false,
        storage: signedIn({ pos_is_locked: 'true', [OFFLINE_VERIFIER_KEY]: verifier, ...c.storage }),
      });
      const result = await store.login({ email: c.email, password: c.pin });
      assert.equal(fetch.calls.length, 0, c.name);
      if (c.accepted) {
        assert.deepEqual(result, { success: true, offline: true, data: { user: ANN } }, c.name);
        assert.equal(store.session_status, 'authenticated', c.name);
        assert.equal(store.is_locked, false, c.name);
        assert.equal(store.sync_status, 'offline', c.name);
        assert.equal(storage.getItem('pos_is_locked'), 'false', c.name);
      } else {
        assert.deepEqual(result, refused, c.name);
        assert.equal(store.is_locked, true, c.name);
      }
    }
  });
});

describe('bounded offline PIN guessing', () => {
  let verifier;
  before(async () => {
    verifier = JSON.stringify(await createVerifier(webcrypto, ANN.email, '4821'));
  });

  it('locks for 60 s after 5 wrong PINs, doubling per further wrong PIN up to 15 minutes', () => {
    const table = [
      [4, 0],
      [5, 60_000],
      [6, 120_000],
      [8, 480_000],
      [9, 900_000],
      [30, 900_000],
    ];
    for (const [failures, ms] of table) assert.equal(pinLockDuration(failures), ms, `${failures} wrong`);
  });

  it('refuses the pad while locked, keeps the lock across a restart, and clears it on the right PIN', async () => {
    const { store, storage, platform } = makeStore({
      online: false,
      storage: signedIn({ pos_is_locked: 'true', [OFFLINE_VERIFIER_KEY]: verifier }),
    });
    const codes = [];
    for (let i = 0; i < 5; i += 1) codes.push((await store.login({ email: '', password: '0000' })).message);
    assert.equal(codes[3], 'Terminal is offline. Offline unlock only available for cached user.');
    assert.equal(codes[4], 'Too many wrong PINs. The PIN pad is locked for 1:00.');

    platform.timers.advance(30_000);
    const locked = await store.login({ email: '', password: '4821' });
    assert.deepEqual(locked, {
      success: false,
      status: 0,
      locked_for_ms: 30_000,
      message: 'Too many wrong PINs. The PIN pad is locked for 0:30.',
    });
    assert.equal(store.is_locked, true, 'even the right PIN is refused while locked');

    const restarted = new AuthStore({ platform, baseUrl: 'https://office.test/api/v1' });
    assert.equal(restarted.pinLockedFor(), 30_000);
    platform.timers.advance(30_000);
    assert.equal(restarted.pinLockedFor(), 0);
    assert.equal((await restarted.login({ email: '', password: '1111' })).locked_for_ms, 120_000);

    // A stored end far off (a clock set back) becomes a full lock from now.
    storage.setItem(PIN_LIMIT_KEY, JSON.stringify({ failures: 6, locked_until: platform.now() + 86_400_000 }));
    assert.equal(restarted.pinLockedFor(), 120_000);
    platform.timers.advance(120_000);
    assert.equal((await restarted.login({ email: '', password: '4821' })).success, true);
    assert.equal(storage.getItem(PIN_LIMIT_KEY), null);
  });
});

describe('lock, sign-out and devices', () => {
  it('locks without touching the sync state, and unlocks only a locked session', () => {
    const { store, storage } = makeStore({ storage: signedIn(), online: false });
    store.lockTerminal();
    assert.deepEqual([store.session_status, store.is_locked, store.sync_status], ['locked', true, 'offline']);
    assert.equal(storage.getItem('pos_is_locked'), 'true');
    assert.equal(store.unlockTerminal(), true);
    assert.equal(store.unlockTerminal(), false);

    const loggedOut = makeStore().store;
    assert.equal(loggedOut.unlockTerminal(), false);
    assert.equal(loggedOut.session_status, 'logged_out');
  });

  it('signs out on the server when it can, and always clears the local session', async () => {
    const kept = {
      staff: JSON.stringify(ANN),
      staffs: '[]',
      business: '{}',
      pos_device_id: 'abcd1234',
      pending_sales: '[]',
      pos_theme: 'light',
    };
    for (const [operation, path, online, requests] of [
      ['logout', '/logout', true, 1],
      ['logoutAll', '/logout-all', true, 1],
      ['logout', '/logout', false, 0],
    ]) {
      const { store, storage, fetch } = makeStore({
        online,
        storage: signedIn({ ...kept, terminal_name: 'Till', products: '[]', [OFFLINE_VERIFIER_KEY]: '{}' }),
        routes: { [`POST ${path}`]: () => response(500, '') },
      });
      assert.deepEqual(await store[operation](), { success: true });
      assert.equal(fetch.calls.length, requests, operation);
      if (requests) assert.equal(fetch.calls[0].init.headers.Authorization, 'Bearer tok');
      assert.deepEqual(
        [store.token, store.user, store.abilities, store.session_status, store.is_locked],
        [null, null, [], 'logged_out', false],
      );
      assert.equal(store.terminal_token, 'term-key', 'terminal key kept in memory');
      for (const key of [
        'pos_auth_token',
        'pos_auth_user',
        'pos_auth_abilities',
        'pos_is_locked',
        'products',
        'terminal_token',
        'terminal_name',
        OFFLINE_VERIFIER_KEY,
      ]) {
        assert.equal(storage.has(key), false, `${operation}: ${key}`);
      }
      for (const [key, value] of Object.entries(kept))
        assert.equal(storage.getItem(key), value, `${operation}: ${key}`);
    }
  });

  it('lists and revokes devices online only', async () => {
    const { store, platform, fetch } = makeStore({
      storage: signedIn(),
      routes: {
        'GET /devices': () => response(200, { success: true, data: [{ id: 'dev-1', is_current: true }] }),
        'DELETE /devices/dev-1': () => response(200, { success: true }),
      },
    });
    assert.deepEqual((await store.fetchDevices()).data, [{ id: 'dev-1', is_current: true }]);
    assert.equal((await store.revokeDevice('dev-1')).success, true);
    await platform.events.dispatch('offline');
    assert.deepEqual(await store.fetchDevices(), {
      success: false,
      message: 'Cannot fetch active devices while offline.',
    });
    assert.deepEqual(await store.revokeDevice('dev-1'), {
      success: false,
      message: 'Cannot revoke devices while offline.',
    });
    assert.equal(fetch.calls.length, 2);
  });
});
