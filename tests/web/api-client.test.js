import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { ApiClient, DEFAULT_API_BASE_URL } from '../../web/script/api-client.js';
import { FakeStorage, FakeTimers, fakeFetch, hangingFetch, response } from './fakes.js';

const BASE = 'https://office.test/api/v1';

function client({ handler, fetch, token = null, baseUrl = BASE, onUnauthorized, storage } = {}) {
  const timers = new FakeTimers();
  const fetchFn = fetch ?? fakeFetch(handler);
  const api = new ApiClient({
    baseUrl,
    fetchFn,
    getToken: storage ? undefined : () => token,
    onUnauthorized,
    platform: { setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout, storage },
  });
  return { api, fetchFn, timers };
}

describe('base address', () => {
  it('strips trailing slashes and falls back to the built-in default', () => {
    assert.equal(new ApiClient({ baseUrl: 'https://x.test/api/v1///' }).baseUrl, 'https://x.test/api/v1');
    assert.equal(new ApiClient({ baseUrl: '/api/v1/' }).baseUrl, '/api/v1');
    assert.equal(new ApiClient({ baseUrl: '' }).baseUrl, DEFAULT_API_BASE_URL.replace(/\/$/, ''));
    assert.ok(new ApiClient().baseUrl.endsWith('/api/v1'));
  });

  it('builds addresses, dropping a leading /auth only under a base ending in /auth', async () => {
    const cases = [
      [BASE, 'devices', `${BASE}/devices`],
      [BASE, '/devices', `${BASE}/devices`],
      [BASE, '/auth/login', `${BASE}/auth/login`],
      [`${BASE}/auth/`, '/auth/login', `${BASE}/auth/login`],
      [`${BASE}/auth`, '/auth', `${BASE}/auth/`],
      [`${BASE}/auth`, '/authors', `${BASE}/auth/authors`],
      [`${BASE}/auth`, '/devices', `${BASE}/auth/devices`],
      ['/api/v1', '/auth/verify', '/api/v1/auth/verify'],
    ];
    for (const [baseUrl, path, url] of cases) {
      const { api, fetchFn } = client({ baseUrl });
      await api.request(path);
      assert.equal(fetchFn.calls[0].url, url, `${baseUrl} + ${path}`);
    }
  });
});

describe('request headers and options', () => {
  it('sends Accept, then Content-Type only with a body, then the bearer token, then caller headers', async () => {
    const { api, fetchFn } = client({ token: 'tok-1' });
    await api.request('/x', { method: 'POST', body: '{"a":1}', headers: { 'X-Extra': '1', accept: 'text/plain' } });
    const init = fetchFn.calls[0].init;
    assert.deepEqual(Object.entries(init.headers), [
      ['Accept', 'text/plain'],
      ['Content-Type', 'application/json'],
      ['Authorization', 'Bearer tok-1'],
      ['X-Extra', '1'],
    ]);
    assert.equal(init.method, 'POST');
    assert.equal(init.body, '{"a":1}');
  });

  it('sends no Authorization without a token and no Content-Type without a body', async () => {
    for (const token of [null, '', undefined]) {
      const { api, fetchFn } = client({ token });
      await api.getDevices();
      await api.logout();
      await api.logoutAll();
      for (const call of fetchFn.calls) {
        assert.deepEqual(Object.keys(call.init.headers), ['Accept']);
        assert.equal('body' in call.init, false);
      }
      assert.deepEqual(
        fetchFn.calls.map((c) => c.init.method),
        ['GET', 'POST', 'POST'],
      );
    }
  });

  it('reads the token once per request, from "pos_auth_token" by default', async () => {
    const storage = new FakeStorage({ pos_auth_token: 'stored-token' });
    const { api, fetchFn } = client({ storage });
    await api.verify();
    assert.equal(fetchFn.calls[0].init.headers.Authorization, 'Bearer stored-token');
  });

  it('passes further options through and replaces a caller signal with its own', async () => {
    const { api, fetchFn } = client();
    const callerSignal = new AbortController().signal;
    await api.request('/x', { credentials: 'omit', signal: callerSignal, timeoutMs: 50 });
    const init = fetchFn.calls[0].init;
    assert.equal(init.credentials, 'omit');
    assert.ok(init.signal instanceof AbortSignal);
    assert.notEqual(init.signal, callerSignal);
    assert.equal('timeoutMs' in init, false);
  });
});

describe('results', () => {
  const cases = [
    {
      name: '2xx with body fields laid over',
      answer: () => response(200, { data: [1], key: 'k' }),
      expected: { success: true, status: 200, data: [1], key: 'k' },
    },
    {
      name: '2xx whose body says success false and status "pairing"',
      answer: () => response(200, { success: false, status: 'pairing' }),
      expected: { success: false, status: 'pairing' },
    },
    { name: '2xx with an empty body', answer: () => response(200, ''), expected: { success: true, status: 200 } },
    {
      name: '2xx with a non-JSON body',
      answer: () => response(201, '<html>'),
      expected: { success: true, status: 201 },
    },
    {
      name: '2xx with a JSON list body',
      answer: () => response(200, '[1,2]'),
      expected: { success: true, status: 200 },
    },
    {
      name: '401 with a message',
      answer: () => response(401, { message: 'Token expired.' }),
      expected: { success: false, status: 401, message: 'Token expired.' },
    },
    {
      name: '401 without a message',
      answer: () => response(401, { message: '' }),
      expected: { success: false, status: 401, message: 'Unauthorized session. Please log in again.' },
    },
    {
      name: '422 with message and errors',
      answer: () => response(422, { message: 'Bad PIN.', errors: { password: ['Too short.'] }, extra: 1 }),
      expected: { success: false, status: 422, message: 'Bad PIN.', errors: { password: ['Too short.'] } },
    },
    {
      name: '422 with neither',
      answer: () => response(422, ''),
      expected: { success: false, status: 422, message: 'Validation failed.', errors: {} },
    },
    {
      name: '503 with an empty body',
      answer: () => response(503, ''),
      expected: { success: false, status: 503, message: 'HTTP error 503' },
    },
    {
      name: '404 with a message and other fields',
      answer: () => response(404, { message: 'No such device.', data: 1 }),
      expected: { success: false, status: 404, message: 'No such device.' },
    },
    {
      name: 'network failure with a description',
      answer: () => {
        throw new TypeError('Connection refused');
      },
      expected: { success: false, status: 0, message: 'Connection refused' },
    },
    {
      name: 'network failure without a description',
      answer: () => Promise.reject(new Error('')),
      expected: { success: false, status: 0, message: 'Network request failed' },
    },
  ];

  it('folds every outcome into a result record', async () => {
    for (const { name, answer, expected } of cases) {
      const { api, timers } = client({ handler: answer });
      assert.deepEqual(await api.request('/x'), expected, name);
      assert.equal(timers.pending, 0, `${name}: timer cancelled`);
    }
  });

  it('tells onUnauthorized the path without /auth before the body is read', async () => {
    const order = [];
    const notices = [];
    const { api } = client({
      handler: () => ({
        status: 401,
        ok: false,
        json: async () => {
          order.push('body');
          return {};
        },
      }),
      onUnauthorized: (notice) => {
        order.push('notice');
        notices.push(notice);
      },
    });
    await api.login({ email: 'a@b.c', password: '1234', terminal_token: 't' });
    await api.request('/auth');
    await api.getDevices();
    assert.deepEqual(notices, [
      { path: '/login', status: 401 },
      { path: '/', status: 401 },
      { path: '/devices', status: 401 },
    ]);
    assert.deepEqual(order.slice(0, 2), ['notice', 'body']);
  });

  it('still yields the 401 result when onUnauthorized throws', async () => {
    const { api } = client({
      handler: () => response(401, {}),
      onUnauthorized: () => {
        throw new Error('boom');
      },
    });
    assert.equal((await api.verify()).status, 401);
  });
});

describe('time limit', () => {
  async function settle() {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setImmediate(resolve));
  }

  it('aborts after 15,000 ms with the time-out result', async () => {
    const fetch = hangingFetch();
    const { api, timers } = client({ fetch });
    let result;
    api.request('/products/all').then((r) => {
      result = r;
    });
    await settle();
    timers.advance(14999);
    await settle();
    assert.equal(result, undefined);
    timers.advance(1);
    await settle();
    assert.deepEqual(result, { success: false, status: 0, message: 'Request timed out while contacting the server.' });
    assert.equal(fetch.calls[0].init.signal.aborted, true);
  });

  it('honours timeoutMs and gives up on a transport that ignores the signal', async () => {
    const { api, timers } = client({ handler: () => new Promise(() => {}) });
    let result;
    api.request('/x', { timeoutMs: 500 }).then((r) => {
      result = r;
    });
    await settle();
    timers.advance(500);
    await settle();
    assert.equal(result?.status, 0);
    assert.equal(result?.message, 'Request timed out while contacting the server.');
  });

  it('counts a body cut off by the time limit as empty and lets the status decide', async () => {
    const { api, timers } = client({ handler: () => response(503, new Promise(() => {})) });
    let result;
    api.request('/x').then((r) => {
      result = r;
    });
    await settle();
    timers.advance(15000);
    await settle();
    assert.deepEqual(result, { success: false, status: 503, message: 'HTTP error 503' });
  });
});

describe('endpoints', () => {
  it('sends each operation with its method, path and body fields in order', async () => {
    const { api, fetchFn } = client();
    await api.login({ password: '1234', email: 'ann@shop.test', terminal_token: 'term' });
    await api.login({ email: 'e', password: 'p', terminal_token: 't', abilities: ['*'] });
    await api.registerDevice({ runtime: 'r', client: 'c', finger_print: 'f', is_safe: true, code: { id: 'x' } });
    await api.activate_and_load_data({ terminal_token: 'term' });
    await api.getProducts();
    await api.getStaffs();
    await api.createSale({ transaction_id: 'cart-1', total: 5 });
    await api.verify();
    await api.getMe();
    await api.logout();
    await api.logoutAll();
    await api.getDevices();
    await api.revokeDevice('dev-1');
    await api.revokeDevice('a/b c');
    await api.revokeDevice(42);

    const seen = fetchFn.calls.map((c) => [c.init.method, c.url.slice(BASE.length), c.init.body ?? null]);
    assert.deepEqual(seen, [
      [
        'POST',
        '/auth/login',
        '{"email":"ann@shop.test","password":"1234","terminal_token":"term","abilities":["pos:access","pos:transactions","pos:offline-sync"]}',
      ],
      ['POST', '/auth/login', '{"email":"e","password":"p","terminal_token":"t","abilities":["*"]}'],
      [
        'POST',
        '/auth/register-device',
        '{"code":{"id":"x"},"is_safe":true,"finger_print":"f","client":"c","runtime":"r"}',
      ],
      ['POST', '/auth/device-activation', '{"terminal_token":"term"}'],
      ['GET', '/products/all', null],
      ['GET', '/staffs/all', null],
      ['POST', '/new-sale', '{"transaction_id":"cart-1","total":5}'],
      ['GET', '/auth/verify', null],
      ['GET', '/me', null],
      ['POST', '/logout', null],
      ['POST', '/logout-all', null],
      ['GET', '/devices', null],
      ['DELETE', '/devices/dev-1', null],
      ['DELETE', '/devices/a%2Fb%20c', null],
      ['DELETE', '/devices/42', null],
    ]);
  });
});
