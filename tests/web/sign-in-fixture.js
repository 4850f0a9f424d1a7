// A whole register (every part, started by init()) over fake platform
// pieces and a back office answering by route, for the sign-in overlay and the
// session dialogs.
import { createPosApp } from '../../web/script/app.js';
import { fakeFetch, fakePlatform, response } from './fakes.js';

export const ANN = { id: 7, name: 'Ann', role: 'Cashier', email: 'ann@shop.test', client_id: 3 };
export const BEN = { id: 8, name: 'Ben', role: '', email: 'ben@shop.test', client_id: 3 };
export const BRANCH = { id: 1, name: 'Main', address: '1 High St' };
export const OTHER_BRANCH = { id: 4, name: 'Harbour', address: '9 Quay' };
export const STORE = { id: 2, name: 'Front', address: 'Ground floor' };
export const BACK_STORE = { id: 5, name: 'Back', address: 'Yard' };

export const ACTIVE = {
  success: true,
  status: 'active',
  branches: [BRANCH, OTHER_BRANCH],
  stores: [STORE, BACK_STORE],
  staffs: [ANN, BEN],
  client: { id: 3, name: 'Shop' },
  terminal_name: 'Till 1',
};

// Storage of a terminal paired, activated and set up for Ann.
export function setUp(extra = {}) {
  return {
    terminal_token: 'term-key',
    terminal_name: 'Till 1',
    staffs: JSON.stringify(ACTIVE.staffs),
    branche: JSON.stringify(BRANCH),
    store: JSON.stringify(STORE),
    staff: JSON.stringify(ANN),
    ...extra,
  };
}

// ...and signed in.
export function signedIn(extra = {}) {
  return setUp({
    pos_auth_token: 'tok',
    pos_auth_user: JSON.stringify(ANN),
    pos_auth_abilities: JSON.stringify(['pos:access', 'pos:transactions', 'pos:offline-sync']),
    pos_is_locked: 'false',
    ...extra,
  });
}

// `routes`: "METHOD /path" -> (body, init) => response; unknown routes
// answer 404. Every request is recorded in `fetch.calls`.
export function makeTerminal({ storage = {}, online = true, routes = {}, platform: extra = {} } = {}) {
  const fetch = fakeFetch((url, init) => {
    const path = new URL(url).pathname.replace('/api/v1', '');
    const route = routes[`${init.method ?? 'GET'} ${path}`];
    if (!route) return response(404, {});
    return route(init.body ? JSON.parse(init.body) : null, init);
  });
  const platform = fakePlatform({ storage, online, fetch, ...extra });
  const app = createPosApp(platform);
  app.init();
  return { app, platform, fetch, storage: platform.storage };
}

// Requests made, as "METHOD /path".
export function requests(fetch) {
  return fetch.calls.map(({ url, init }) => `${init.method ?? 'GET'} ${new URL(url).pathname.replace('/api/v1', '')}`);
}

// Lets pending promise callbacks run.
export async function settle() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise((resolve) => setImmediate(resolve));
}

// Waits for a sign-in under way to end (hashing the offline verifier takes
// real time), then lets what follows it run.
export async function idle(app, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (app.isLoggingIn) {
    if (Date.now() > end) throw new Error('the sign-in did not end');
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  await settle();
}

export function toastTitles(app) {
  return app.toasts.map((toast) => toast.title);
}

export { response };
