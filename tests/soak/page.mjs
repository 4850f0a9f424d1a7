// What the soak reads from the register page and the few things it does
// there by script. Each is the source of a function, so the same code runs in
// Chromium (Playwright's evaluate) and in the shell's web view (WebDriver).

/**
 * The queue as the page stores it: the list ("pending_sales"), then one record
 * per sale added after it ("pending_sales.1", ...), each sale once, the list's
 * copy first; null when the list does not parse.
 */
export const storedQueue = `() => {
  const read = (key) => { try { return JSON.parse(localStorage.getItem(key) ?? 'null'); } catch { return undefined; } };
  const list = read('pending_sales') ?? [];
  if (!Array.isArray(list)) return null;
  const seen = new Set();
  const out = [];
  const take = (entry) => {
    if (!entry || typeof entry !== 'object' || seen.has(String(entry.transaction_id))) return;
    seen.add(String(entry.transaction_id));
    out.push(entry);
  };
  list.forEach(take);
  for (let n = 1; localStorage.getItem('pending_sales.' + n) !== null; n += 1) take(read('pending_sales.' + n));
  return out;
}`;

/** Removes the stored queue, list and records, as a power cut before they reached the disk would. */
export const dropStoredQueue = `() => {
  for (const key of Object.keys(localStorage)) {
    if (key === 'pending_sales' || key.startsWith('pending_sales.')) localStorage.removeItem(key);
  }
  return null;
}`;

/** The register's state as the soak needs it; null until the page started. */
export const readState = `() => {
  const root = document.querySelector('[x-data]');
  const app = window.Alpine && root && root._x_dataStack && window.Alpine.$data(root);
  if (!app) return null;
  const basket = app.carts?.[app.activeCartIndex];
  const stored = (${storedQueue})()?.length ?? -1;
  return {
    transaction_id: basket?.id ?? null,
    lines: (app.cart ?? []).map((line) => ({ id: Number(line.id), quantity: Number(line.quantity) })),
    total: Number(app.total),
    method: app.selectedPayment,
    checkout: !!app.showCheckoutModal,
    success: !!app.showSuccess,
    receipt: !!app.showReceiptModal,
    processing: !!app.isProcessing,
    pending: (app.pending_sales ?? []).length,
    stored,
    syncing: !!app.syncingpending_sales || !!app.isSyncing,
    online: !!app.isOnlineMode,
    products: (app.products ?? []).length,
  };
}`;

/** Runs the confirmed manual sync (the header's control, then "Sync Now") and waits for its pass. */
export const confirmedSync = `async () => {
  const app = window.Alpine.$data(document.querySelector('[x-data]'));
  await app.confirmAutoSync();
  return (app.pending_sales ?? []).length;
}`;

/** Starts a confirmed sync without waiting for it: checkouts go on meanwhile. */
export const startSync = `() => {
  const app = window.Alpine.$data(document.querySelector('[x-data]'));
  app.confirmAutoSync();
  return true;
}`;

/**
 * Watches the success overlay for the sale about to be submitted: the moment
 * it shows, the transaction id joins window.__overlaySeen and, with a `url`,
 * is sent there, so the report reaches the soak before a power cut a few
 * milliseconds later could. (A poll from outside can miss the overlay's
 * 1,200 ms on a busy machine.)
 */
export const watchOverlay = `(transactionId, url) => {
  const overlay = document.getElementById('success-overlay');
  window.__overlaySeen ??= [];
  window.__overlayObserver?.disconnect();
  const shown = () => overlay.style.display !== 'none' && overlay.getClientRects().length > 0;
  const observer = new MutationObserver(() => {
    if (!shown()) return;
    observer.disconnect();
    window.__overlaySeen.push(transactionId);
    if (url) fetch(url, { method: 'POST', mode: 'no-cors', body: transactionId, keepalive: true }).catch(() => {});
  });
  observer.observe(overlay, { attributes: true, attributeFilter: ['style', 'class'] });
  window.__overlayObserver = observer;
  return true;
}`;

/** Whether the success overlay showed for the transaction id. */
export const overlaySeen = `(transactionId) => (window.__overlaySeen ?? []).includes(transactionId)`;

/** Product tiles on screen with stock left: [{ name, left }]. */
export const stockedTiles = `() => {
  const region = document.querySelector('[role="region"][aria-label="Products"]');
  if (!region) return [];
  return [...region.querySelectorAll('button[aria-label]')].slice(0, 60).map((tile) => {
    const left = /(\\d+) left/.exec(tile.textContent);
    return { name: tile.getAttribute('aria-label').split(', ')[0], left: left ? Number(left[1]) : 0 };
  }).filter((tile) => tile.left >= 5);
}`;

/** Clicks the visible, enabled element that `selector` finds; false when there is none. */
export const click = `(selector) => {
  const element = [...document.querySelectorAll(selector)].find((el) => el.offsetParent !== null && !el.disabled);
  if (!element) return false;
  element.click();
  return true;
}`;

/** The visible product tile of the product named `name` (its label starts with the name), clicked. */
export const clickTile = `(name) => {
  const tile = [...document.querySelectorAll('[role="region"][aria-label="Products"] button[aria-label]')]
    .find((el) => el.getAttribute('aria-label').startsWith(name + ', '));
  if (!tile) return false;
  tile.click();
  return true;
}`;

export const METHODS = ['cash', 'card', 'qr'];

/** A small seeded random source (mulberry32), so a failing run can be repeated. */
export function random(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (below) => Math.floor(next() * below),
    pick: (list) => list[Math.floor(next() * list.length)],
  };
}

/** Whether the sale journal holds the sale with this transaction id (resolves a boolean). */
export const journaled = `(id) => new Promise((resolve) => {
  const opened = indexedDB.open('tarvik-sales');
  opened.onerror = () => resolve(false);
  opened.onsuccess = () => {
    const db = opened.result;
    try {
      const get = db.transaction('sales').objectStore('sales').get(id);
      get.onsuccess = () => { resolve(Boolean(get.result)); db.close(); };
      get.onerror = () => { resolve(false); db.close(); };
    } catch {
      resolve(false);
      db.close();
    }
  };
})`;
