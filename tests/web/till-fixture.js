// The whole register as the page builds it (createPosApp), over fake
// platform pieces and an in-memory IndexedDB, started by init() on a
// signed-in terminal with a small cached catalogue.
import { IDBFactory } from 'fake-indexeddb';
import { createPosApp } from '../../web/script/app.js';
import { fakeDocument, fakeFetch, fakePlatform, response } from './fakes.js';

export const ANN = { id: 7, client_id: 3, name: 'Ann Cashier', email: 'ann@shop.test' };

export function product(id, fields = {}) {
  return { id, uuid: `#P${id}`, name: `Product ${id}`, sale_price: 10, available_stock: 10, ...fields };
}

export const CATALOGUE = [
  product(1, { sale_price: 12.3 }),
  product(2, { sale_price: 150 }),
  product(3, { sale_price: 0.1 }),
];

// The sale endpoint answers through `answer(body, call)`, 201 by default.
export function saleServer(answer = () => response(201, { success: true })) {
  return fakeFetch((url, init) => {
    if (!String(url).endsWith('/new-sale')) return response(404, {});
    return answer(JSON.parse(init.body), init);
  });
}

export async function makeTill({
  storage = {},
  fetch = saleServer(),
  indexedDB = new IDBFactory(),
  staff = ANN,
  catalogue = CATALOGUE,
  online = true,
  waitForJournal = true,
  shell = null,
} = {}) {
  const entries = {
    pos_auth_token: 'tok',
    pos_auth_user: JSON.stringify(staff ?? { id: 1, name: 'User' }),
    pos_is_locked: 'false',
    products: JSON.stringify(catalogue),
    ...storage,
  };
  if (staff) entries.staff = JSON.stringify(staff);
  const platform = fakePlatform({ storage: entries, fetch, online, indexedDB, document: fakeDocument() });
  if (shell) platform.shell = shell;
  platform.print = () => {
    platform.printed = (platform.printed ?? 0) + 1;
  };
  const app = createPosApp(platform);
  app.init();
  if (waitForJournal) await app.whenRestored();
  return { app, platform, storage: platform.storage, fetch, indexedDB };
}

// Puts products into the active basket by id, once per listed id.
export function fill(app, ...ids) {
  for (const id of ids) app.addToCart(app.findProduct(id));
}

// Lets queued promise callbacks (and the fake IndexedDB's own callbacks) run.
export function settle() {
  return new Promise((resolve) => setTimeout(resolve, 5));
}

// Waits for `promise`, moving the fake clock on a second at a time while it
// is pending (timers started by the work it waits on included).
export async function withClock(platform, promise, { stepMs = 1000, steps = 30 } = {}) {
  let done = false;
  promise.then(
    () => {
      done = true;
    },
    () => {
      done = true;
    },
  );
  for (let i = 0; i < steps && !done; i += 1) {
    await settle();
    if (!done) platform.timers.advance(stepMs);
  }
  return promise;
}

export function queue(storage) {
  return storage.has('pending_sales') ? storage.json('pending_sales') : [];
}

// A completed sale: open checkout, submit, let the overlay run out.
export async function sell(till, ...ids) {
  await sellBy(till, 'cash', ...ids);
}

// The same, paid by `method` (chosen after the dialog opens on cash).
export async function sellBy(till, method, ...ids) {
  fill(till.app, ...ids);
  till.app.openCheckout();
  till.app.selectedPayment = method;
  await till.app.processCheckout();
  till.platform.timers.advance(1200);
}
