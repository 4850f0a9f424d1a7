import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { effect, reactive } from '@vue/reactivity';
import { mergeParts } from '../../web/script/app.js';
import { notificationsPart } from '../../web/script/notifications.js';
import { registerStatePart } from '../../web/script/register-state.js';
import { basketsPart } from '../../web/script/baskets.js';
import { catalogPart } from '../../web/script/catalogue.js';
import { checkoutPart } from '../../web/script/checkout.js';
import { salesQueuePart } from '../../web/script/sales-queue.js';
import { registerKeysPart } from '../../web/script/register-keys.js';
import { fakeDocument, fakeFetch, fakePlatform, keyEvent, response } from './fakes.js';

const ANN = { id: 7, name: 'Ann', email: 'ann@shop.test' };
const BRANCH = { id: 1, name: 'Main' };
const STORE = { id: 2, name: 'Front' };
const STATS = {
  salesCount: 2,
  totalRevenue: 30,
  itemsSold: 3,
  avgSale: 15,
  cashTotal: 30,
  cardTotal: 0,
  digitalTotal: 0,
  startTime: '08:15',
};

function signedIn(extra = {}) {
  return {
    pos_auth_token: 'tok',
    pos_auth_user: JSON.stringify(ANN),
    pos_is_locked: 'false',
    ...extra,
  };
}

// The register as the page builds it, with checkout, the reconnection
// handler and the camera operations stood in by recorders (the stand-in
// starts last, as the camera does, listing the cameras).
function makeApp({ storage = {}, online = true, fetch, later = true, document } = {}) {
  const platform = fakePlatform({ storage, online, fetch, document: document ?? fakeDocument() });
  const calls = [];
  const stand_ins = later
    ? {
        openCheckout() {
          calls.push('openCheckout');
        },
        handleConnectionRestored() {
          calls.push('handleConnectionRestored');
        },
        enumerate_cameras() {
          calls.push('enumerate_cameras');
          return Promise.reject(new Error('no cameras'));
        },
        start() {
          this.enumerate_cameras().catch(() => {});
        },
      }
    : {};
  const app = mergeParts(
    notificationsPart(platform),
    registerStatePart(platform),
    catalogPart(platform),
    basketsPart(platform),
    checkoutPart(platform),
    salesQueuePart(platform),
    registerKeysPart(platform),
    stand_ins,
  );
  return { app, platform, calls, storage: platform.storage };
}

function started(options) {
  const made = makeApp(options);
  made.app.init();
  return made;
}

describe('first start', () => {
  it('starts dark, with one empty basket, zero shift figures and a fresh session store', () => {
    const { app, platform, calls } = started();
    assert.deepEqual(app.config, { store_name: 'Tarvik-POS Terminal', currency: '₦', tax_rate: 0 });
    assert.equal(app.is_dark, true);
    assert.ok(platform.document.classes.has('dark'));
    assert.ok(!platform.document.classes.has('light'));
    assert.deepEqual(app.products, []);
    assert.equal(app.carts.length, 1);
    assert.equal(app.cart, app.carts[0].items);
    assert.equal(app.scannedLabels, app.carts[0].scannedLabels);
    assert.deepEqual([app.customer_name, app.customer_phone, app.customer_email, app.orderDiscount], ['', '', '', 0]);
    assert.equal(app.activeCartLabel, 'Customer 1');
    assert.deepEqual(app.pending_sales, []);
    const { startTime, ...figures } = app.shiftStats;
    assert.deepEqual(Object.values(figures), [0, 0, 0, 0, 0, 0, 0]);
    assert.match(startTime, /\d\d.\d\d/);
    assert.equal(app.authStore.session_status, 'logged_out');
    assert.equal(app.authStore.terminal_name, null);
    assert.equal(app.isAuthenticated, false);
    assert.deepEqual(calls, ['enumerate_cameras']);
    assert.deepEqual(app.toasts, []);
  });

  it('shows the header as online or offline from the network flag', () => {
    assert.deepEqual(
      [started({ online: true }).app.sync_statusText, started({ online: true }).app.isOnlineMode],
      ['Online', true],
    );
    const offline = started({ online: false }).app;
    assert.equal(offline.isOnlineMode, false);
    assert.equal(offline.sync_statusText, 'Offline Mode (Cached)');
    assert.equal(offline.sync_statusBadgeClass, 'bg-pos-warning');
  });

  it('starts and follows the network without the later register operations present', async () => {
    const { app, platform } = started({ later: false, storage: signedIn() });
    assert.equal(app.carts.length, 1);
    await platform.events.dispatch('offline');
    await assert.doesNotReject(platform.events.dispatch('online'));
    assert.equal(app.isOnlineMode, true);
    app.cart.push({ id: 1, quantity: 1 });
    await assert.doesNotReject(platform.events.dispatch('keydown', keyEvent('F9')));
  });
});

describe('theme', () => {
  it('only a stored "dark" means dark; nothing stored, or empty, keeps dark', () => {
    const cases = [
      [undefined, true],
      ['', true],
      ['dark', true],
      ['light', false],
      ['sepia', false],
    ];
    for (const [stored, dark] of cases) {
      const storage = stored === undefined ? {} : { pos_theme: stored };
      const { app, platform } = started({ storage });
      assert.equal(app.is_dark, dark, String(stored));
      assert.equal(platform.document.classes.has('dark'), dark, String(stored));
      assert.equal(platform.document.classes.has('light'), !dark, String(stored));
    }
  });

  it('toggles, stores the choice and swaps the root class', () => {
    const { app, platform, storage } = started();
    app.toggleTheme();
    assert.equal(app.is_dark, false);
    assert.equal(storage.getItem('pos_theme'), 'light');
    assert.deepEqual([...platform.document.classes].sort(), ['h-full', 'light']);
    app.toggleTheme();
    assert.equal(storage.getItem('pos_theme'), 'dark');
    assert.deepEqual([...platform.document.classes].sort(), ['dark', 'h-full']);
  });
});

describe('restoring stored state', () => {
  it('restores catalogue, business records, queue, shift figures and makes the staff member the user', () => {
    const products = [{ id: 1, name: 'Tea', available_stock: 4 }];
    const pending = [{ transaction_id: 'cart-1', attempts: 1 }];
    const { app } = started({
      storage: signedIn({
        products: JSON.stringify(products),
        staffs: JSON.stringify([ANN]),
        staff: JSON.stringify({ ...ANN, role: 'cashier' }),
        store: JSON.stringify(STORE),
        branche: JSON.stringify(BRANCH),
        pending_sales: JSON.stringify(pending),
        pos_shift_stats: JSON.stringify(STATS),
        terminal_name: 'Till 1',
      }),
    });
    const store = app.authStore;
    assert.deepEqual(app.products, products);
    assert.deepEqual(store.staffs, [ANN]);
    assert.equal(store.user, store.staff);
    assert.equal(store.staff.role, 'cashier');
    assert.deepEqual([store.store, store.branche], [STORE, BRANCH]);
    assert.deepEqual(app.pending_sales, pending);
    assert.deepEqual(app.shiftStats, STATS);
    assert.equal(store.terminal_name, 'Till 1');
    assert.equal(app.isAuthenticated, true);
  });

  it('never stops on stored values that do not parse', () => {
    const garbage = '{not json';
    const { app, calls } = started({
      storage: signedIn({
        products: garbage,
        staffs: garbage,
        staff: garbage,
        store: garbage,
        branche: garbage,
        pending_sales: garbage,
        pos_shift_stats: garbage,
        pos_auth_abilities: garbage,
      }),
    });
    const store = app.authStore;
    assert.deepEqual(app.products, []);
    assert.deepEqual(store.staffs, []);
    assert.deepEqual(store.user, ANN, 'the signed-in user stays when the staff record is unreadable');
    assert.deepEqual([store.staff, store.store, store.branche], [null, null, null]);
    assert.deepEqual(app.pending_sales, []);
    assert.equal(app.shiftStats.salesCount, 0);
    assert.equal(app.carts.length, 1);
    assert.deepEqual(calls, ['enumerate_cameras'], 'start-up ran to its last step');
  });

  it('ignores stored JSON of the wrong kind', () => {
    const { app } = started({
      storage: { products: '{"id":1}', staff: '"Ann"', pending_sales: 'null', pos_shift_stats: '[1]' },
    });
    assert.deepEqual(app.products, []);
    assert.equal(app.authStore.staff, null);
    assert.deepEqual(app.pending_sales, []);
    assert.equal(app.shiftStats.salesCount, 0);
  });
});

describe('keyboard shortcuts', () => {
  it('opens checkout by F9 or Ctrl+Enter only with lines on a signed-in, unlocked terminal', async () => {
    const cases = [
      { name: 'F9, lines, signed in', event: keyEvent('F9'), lines: 1, storage: signedIn(), opens: true },
      {
        name: 'Ctrl+Enter, lines, signed in',
        event: keyEvent('Enter', { ctrlKey: true }),
        lines: 1,
        storage: signedIn(),
        opens: true,
      },
      { name: 'F9, empty basket', event: keyEvent('F9'), lines: 0, storage: signedIn(), opens: false },
      { name: 'F9, signed out', event: keyEvent('F9'), lines: 1, storage: {}, opens: false },
      {
        name: 'F9, locked',
        event: keyEvent('F9'),
        lines: 1,
        storage: signedIn({ pos_is_locked: 'true' }),
        opens: false,
      },
    ];
    for (const c of cases) {
      const { app, platform, calls } = started({ storage: c.storage });
      for (let i = 0; i < c.lines; i += 1) app.cart.push({ id: i + 1, quantity: 1 });
      await platform.events.dispatch('keydown', c.event);
      assert.equal(c.event.defaultPrevented, true, c.name);
      assert.equal(calls.includes('openCheckout'), c.opens, c.name);
    }
  });

  it('focuses the code field on F2 and leaves every other key alone', async () => {
    let focused = 0;
    const document = fakeDocument({ 'barcode-input': { focus: () => (focused += 1) } });
    const { platform, calls } = started({ storage: signedIn(), document });
    const f2 = keyEvent('F2');
    await platform.events.dispatch('keydown', f2);
    assert.equal(f2.defaultPrevented, true);
    assert.equal(focused, 1);

    for (const event of [keyEvent('Enter'), keyEvent('a', { ctrlKey: true }), keyEvent('F8')]) {
      await platform.events.dispatch('keydown', event);
      assert.equal(event.defaultPrevented, false, event.key);
    }
    assert.deepEqual(calls, ['enumerate_cameras']);

    const bare = started();
    const lone = keyEvent('F2');
    await assert.doesNotReject(bare.platform.events.dispatch('keydown', lone));
    assert.equal(lone.defaultPrevented, true);
  });
});

describe('network events', () => {
  it("runs the session store's listeners before the page's", async () => {
    const order = [];
    const fetch = fakeFetch(() => {
      order.push('verify');
      return response(200, {});
    });
    const { app, platform } = started({ storage: signedIn(), fetch, online: false });
    app.handleConnectionRestored = () => order.push('handleConnectionRestored');
    await platform.events.dispatch('online');
    assert.deepEqual(order, ['verify', 'handleConnectionRestored']);
    assert.equal(app.isOnlineMode, true);
    assert.deepEqual(
      app.toasts.map((t) => t.title),
      ['Data Synchronized'],
    );
    assert.equal(app.toasts[0].message, 'Background offline transactions synchronized with Halvane server.');
  });

  it('goes offline with one warning toast per event', async () => {
    const { app, platform } = started({ storage: signedIn() });
    await platform.events.dispatch('offline');
    await platform.events.dispatch('offline');
    assert.equal(app.isOnlineMode, false);
    assert.equal(app.authStore.is_online, false);
    assert.equal(app.sync_statusText, 'Offline Mode (Cached)');
    assert.deepEqual(
      app.toasts.map((t) => [t.type, t.title, t.message]),
      [
        ['warning', 'Offline Mode', 'Connection lost. Sales will queue locally.'],
        ['warning', 'Offline Mode', 'Connection lost. Sales will queue locally.'],
      ],
    );
  });
});

describe('computed values', () => {
  it('picks the header status by the first matching row', () => {
    const cases = [
      [null, true, 'Initializing', 'bg-pos-muted'],
      [
        { session_status: 'reauth_required', is_online: false, sync_status: 'offline' },
        false,
        'Re-Auth Required',
        'bg-pos-danger animate-pulse',
      ],
      [
        { session_status: 'authenticated', is_online: true, sync_status: 'syncing' },
        false,
        'Offline Mode (Cached)',
        'bg-pos-warning',
      ],
      [
        { session_status: 'authenticated', is_online: false, sync_status: 'syncing' },
        true,
        'Offline Mode (Cached)',
        'bg-pos-warning',
      ],
      [
        { session_status: 'authenticated', is_online: true, sync_status: 'offline' },
        true,
        'Server Unreachable',
        'bg-pos-warning',
      ],
      [
        { session_status: 'locked', is_online: true, sync_status: 'syncing' },
        true,
        'Syncing...',
        'bg-pos-accent animate-pulse',
      ],
      [
        { session_status: 'logged_out', is_online: true, sync_status: 'reauth_required' },
        true,
        'Online',
        'bg-pos-success',
      ],
    ];
    const { app } = makeApp();
    for (const [store, onlineMode, text, badge] of cases) {
      app.authStore = store;
      app.isOnlineMode = onlineMode;
      assert.deepEqual([app.sync_statusText, app.sync_statusBadgeClass], [text, badge], text);
    }
  });

  it('derives isAuthenticated and is_locked from the live session store', () => {
    const cases = [
      [null, false, false],
      [{ session_status: 'authenticated', token: 't', is_locked: false }, true, false],
      [{ session_status: 'authenticated', token: null, is_locked: false }, false, false],
      [{ session_status: 'authenticated', token: 't', is_locked: true }, false, true],
      [{ session_status: 'locked', token: 't', is_locked: false }, false, true],
      [{ session_status: 'reauth_required', token: 't', is_locked: false }, false, true],
      [{ session_status: 'logged_out', token: null, is_locked: false }, false, false],
    ];
    const { app } = makeApp();
    for (const [store, authenticated, locked] of cases) {
      app.authStore = store;
      assert.deepEqual([app.isAuthenticated, app.is_locked], [authenticated, locked], JSON.stringify(store));
    }
  });

  it('labels the active basket by its customer name or its position', () => {
    const { app } = started();
    app.create_cart();
    assert.equal(app.activeCartLabel, 'Customer 2');
    app.carts[1].customer_name = 'Bola';
    assert.equal(app.activeCartLabel, 'Bola');
    app.carts[0].customer_name = 'Ada';
    app.activeCartIndex = 5;
    assert.equal(app.activeCartLabel, 'Ada');
    app.carts = [];
    assert.equal(app.activeCartLabel, 'Walk-in Customer');
  });
});

describe('under the page framework', () => {
  // The framework makes the component reactive and re-renders what read a
  // field when that field changes; the store's own listeners and the
  // client's 401 callback must reach the screen the same way.
  it('keeps the header live through network events and a rejected token', async () => {
    const { app: raw, platform } = makeApp({
      storage: signedIn(),
      fetch: fakeFetch(() => response(401, {})),
    });
    const app = reactive(raw);
    app.init();
    const seen = [];
    effect(() => seen.push(app.sync_statusText));
    assert.deepEqual(seen, ['Online']);

    await platform.events.dispatch('offline');
    assert.equal(seen.at(-1), 'Offline Mode (Cached)');

    await app.authStore.client.getProducts();
    assert.equal(seen.at(-1), 'Re-Auth Required');
    assert.equal(app.is_locked, true);
  });

  it('leaves the session store and its client callable through the proxy', async () => {
    const { app: raw, storage } = makeApp({
      storage: signedIn(),
      fetch: fakeFetch(() => response(200, { success: true, data: [] })),
    });
    const app = reactive(raw);
    app.init();
    assert.equal((await app.authStore.fetchDevices()).success, true);
    app.authStore.lockTerminal();
    assert.equal(storage.getItem('pos_is_locked'), 'true');
    assert.equal(app.sync_statusText, 'Online');
    assert.equal(app.is_locked, true);
  });
});
