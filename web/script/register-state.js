// The register component's own state and its start-up: the session store,
// camera fields, the theme, the keyboard shortcuts, the network listeners and
// the header status. Catalogue, basket, checkout, queue, sign-in and
// session-dialog fields belong to their own parts.

import { AuthStore } from './auth-store.js';
import { readList, readRecord, readText } from './storage.js';
import { currentStore, storeSettings } from './store-settings.js';

export const CONFIG = Object.freeze({
  store_name: 'Tarvik-POS Terminal',
  currency: '₦',
  tax_rate: 0,
});

// Header connection text and dot colour; the first row that applies wins.
const STATUS_INITIALIZING = { text: 'Initializing', badge: 'bg-pos-muted' };
const STATUS_REAUTH = { text: 'Re-Auth Required', badge: 'bg-pos-danger animate-pulse' };
const STATUS_OFFLINE = { text: 'Offline Mode (Cached)', badge: 'bg-pos-warning' };
const STATUS_UNREACHABLE = { text: 'Server Unreachable', badge: 'bg-pos-warning' };
const STATUS_SYNCING = { text: 'Syncing...', badge: 'bg-pos-accent animate-pulse' };
const STATUS_ONLINE = { text: 'Online', badge: 'bg-pos-success' };

function headerStatus(store, onlineMode, serverUnreachable) {
  if (!store) return STATUS_INITIALIZING;
  if (store.session_status === 'reauth_required') return STATUS_REAUTH;
  if (onlineMode === false || store.is_online === false) return STATUS_OFFLINE;
  // The network is up but the back office did not answer.
  if (serverUnreachable) return STATUS_UNREACHABLE;
  if (store.sync_status === 'syncing') return STATUS_SYNCING;
  return STATUS_ONLINE;
}

export function registerStatePart(platform) {
  return {
    authStore: null,

    // Store name, currency symbol and tax rate (and the receipt's address
    // and phone): the chosen store's where it sets them, else the defaults.
    get config() {
      const session = this.authStore;
      return storeSettings(currentStore(session?.store, session?.stores), CONFIG);
    },

    // The network as the page sees it (the queue's passes read it too).
    isOnlineMode: true,

    // Theme
    is_dark: true,

    get isAuthenticated() {
      const store = this.authStore;
      return Boolean(store && store.session_status === 'authenticated' && store.token && !store.is_locked);
    },

    get is_locked() {
      const store = this.authStore;
      if (!store) return false;
      return (
        store.is_locked === true || store.session_status === 'locked' || store.session_status === 'reauth_required'
      );
    },

    get sync_statusText() {
      return headerStatus(this.authStore, this.isOnlineMode, this.serverUnreachable).text;
    },

    get sync_statusBadgeClass() {
      return headerStatus(this.authStore, this.isOnlineMode, this.serverUnreachable).badge;
    },

    get activeCartLabel() {
      const carts = Array.isArray(this.carts) ? this.carts : [];
      if (carts.length === 0) return 'Walk-in Customer';
      const basket = carts[this.activeCartIndex] ?? carts[0];
      return basket?.customer_name ? basket.customer_name : `Customer ${this.activeCartIndex + 1}`;
    },

    toggleTheme() {
      this.is_dark = !this.is_dark;
      platform.storage?.setItem('pos_theme', this.is_dark ? 'dark' : 'light');
      this.updateThemeClass();
    },

    updateThemeClass() {
      platform.setRootClass?.(this.is_dark ? 'light' : 'dark', false);
      platform.setRootClass?.(this.is_dark ? 'dark' : 'light', true);
    },

    init() {
      const storage = platform.storage;

      // 1. The session store restores itself and adds its network listeners
      //    first, so they run before the page's own.
      this.authStore = new AuthStore({
        platform,
        onOfflineSync: async () => {
          // The session check reached the server.
          this.noteServerReached();
          this.showToast(
            'info',
            'Data Synchronized',
            'Background offline transactions synchronized with Halvane server.',
          );
        },
      });
      // Route the store's own events through the reactive view of it.
      this.authStore.attachView(this.authStore);

      // 2.
      this.isOnlineMode = this.authStore.is_online !== false;

      // 3. Only "dark" means dark; no value (or an empty one) keeps the default.
      const theme = readText(storage, 'pos_theme');
      if (theme) this.is_dark = theme === 'dark';
      this.updateThemeClass();

      // 4.
      this.authStore.terminal_name = readText(storage, 'terminal_name');

      // 5.-6. The cached catalogue (drawn before the server answers), and
      //       its refresh while the terminal runs.
      this.restoreCatalogue();
      this.startCatalogueRefresh();
      if (readText(storage, 'staffs') !== null) this.authStore.staffs = readList(storage, 'staffs', []);

      // 7. After a restart the chosen staff member serves as the user.
      const staff = readRecord(storage, 'staff', null);
      if (staff) {
        this.authStore.staff = staff;
        this.authStore.user = staff;
      }

      // 8.
      const store = readRecord(storage, 'store', null);
      if (store) this.authStore.store = store;
      const branche = readRecord(storage, 'branche', null);
      if (branche) this.authStore.branche = branche;

      // 9. The queue, then (not awaited) the sales the journal holds back.
      this.restorePendingSales();

      // 10.
      this.startBaskets();

      // 11.
      this.restoreShiftStats();

      // 12.
      platform.addEventListener?.('keydown', (event) => this.handleShortcut(event));

      // 13.
      platform.addEventListener?.('online', () => {
        this.isOnlineMode = true;
        if (typeof this.handleConnectionRestored === 'function') this.handleConnectionRestored();
      });

      // 14.
      platform.addEventListener?.('offline', () => {
        this.isOnlineMode = false;
        this.authStore.is_online = false;
        this.showToast('warning', 'Offline Mode', 'Connection lost. Sales will queue locally.');
      });

      // A PIN pad locked by wrong offline PINs stays locked across restarts.
      if (typeof this.showPinLock === 'function') this.showPinLock();

      // The code reader's keys, and the camera let go when the page hides.
      if (typeof this.watchReaderBursts === 'function') this.watchReaderBursts();
      if (typeof this.watchCameraPageHide === 'function') this.watchCameraPageHide();

      // 15. Not awaited: the page does not wait for the camera list.
      if (typeof this.enumerate_cameras === 'function') {
        try {
          Promise.resolve(this.enumerate_cameras()).catch(() => {});
        } catch {
          // No camera list; scanning by reader still works.
        }
      }
    },

    // F2 focuses the code field; F9 or Ctrl+Enter opens checkout for a
    // non-empty basket on a signed-in terminal. Other keys pass through.
    handleShortcut(event) {
      if (event.key === 'F2') {
        event.preventDefault();
        platform.focusElement?.('barcode-input');
        return;
      }
      if (event.key === 'F9' || (event.key === 'Enter' && event.ctrlKey)) {
        event.preventDefault();
        if (this.cart?.length > 0 && this.isAuthenticated && typeof this.openCheckout === 'function') {
          this.openCheckout();
        }
      }
    },
  };
}
