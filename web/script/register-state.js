// The register's shared state, the part every other part may build on: the
// session store, the store's settings, the network flag and what is known of
// the back office's reachability, the theme, and the header status. It uses
// no other part but the toasts; catalogue, basket, checkout, queue, sign-in,
// camera and dialog fields belong to their own parts, which start after it.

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

// What the sync control's tooltip and the sync dialog's status row say, by
// the same reachability as the header.
const CONNECTION = Object.freeze({
  connected: {
    state: 'connected',
    title: 'Connected - Click to sync pending sales',
    status: '🟢 Connected',
    controlClass: 'text-pos-accent',
    statusClass: 'text-pos-success',
  },
  unreachable: {
    state: 'unreachable',
    title: 'Server Unreachable - Click to try the pending sales again',
    status: '🟠 Server Unreachable',
    controlClass: 'text-pos-warning',
    statusClass: 'text-pos-warning',
  },
  offline: {
    state: 'offline',
    title: 'Offline - Waiting for connection',
    status: '🔴 Offline',
    controlClass: 'text-pos-danger',
    statusClass: 'text-pos-danger',
  },
});

export function registerStatePart(platform) {
  return {
    authStore: null,

    // The session's names and lists as the markup shows them.
    get deviceName() {
      return this.authStore?.deviceName ?? '';
    },
    get deviceLabel() {
      return this.authStore?.deviceName || 'Tarvik-POS Terminal';
    },
    get staffName() {
      return this.authStore?.staff?.name || '';
    },
    get staffInitial() {
      return this.staffName.charAt(0);
    },
    get staffRole() {
      return this.authStore?.staff?.role || 'Cashier';
    },
    get authBranches() {
      return this.authStore?.branches ?? [];
    },
    get authStores() {
      return this.authStore?.stores ?? [];
    },
    get authStaffs() {
      return this.authStore?.staffs ?? [];
    },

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

    // The back office cannot be reached although the web view says it is
    // online: the latest sale post, pass, token check or sign-in got no
    // answer. Kept by the session store across a lock, a sign-in and a
    // restart until the server answers again.
    get serverUnreachable() {
      const store = this.authStore;
      if (!store || store.is_online === false || this.isOnlineMode === false) return false;
      return store.server_unreachable === true || store.sync_status === 'offline';
    },

    // The sync control's and the sync dialog's words for the connection
    // (CONNECTION), the same as the header's.
    get connection() {
      if (this.isOnlineMode === false || this.authStore?.is_online === false) return CONNECTION.offline;
      return this.serverUnreachable ? CONNECTION.unreachable : CONNECTION.connected;
    },

    get sync_statusText() {
      return headerStatus(this.authStore, this.isOnlineMode, this.serverUnreachable).text;
    },

    get sync_statusBadgeClass() {
      return headerStatus(this.authStore, this.isOnlineMode, this.serverUnreachable).badge;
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

    // Start-up of the register's own state: the session store, the network
    // flag, the theme and the chosen records. The other parts start
    // themselves after this one (app.js).
    start() {
      const storage = platform.storage;

      // The session store restores itself and adds its network listeners
      // first, so they run before the page's own.
      this.authStore = new AuthStore({
        platform,
        onOfflineSync: async () => {
          this.showToast(
            'info',
            'Data Synchronized',
            'Background offline transactions synchronized with Halvane server.',
          );
        },
      });
      // Route the store's own events through the reactive view of it.
      this.authStore.attachView(this.authStore);

      this.isOnlineMode = this.authStore.is_online !== false;

      // Only "dark" means dark; no value (or an empty one) keeps the default.
      const theme = readText(storage, 'pos_theme');
      if (theme) this.is_dark = theme === 'dark';
      this.updateThemeClass();

      this.authStore.terminal_name = readText(storage, 'terminal_name');
      if (readText(storage, 'staffs') !== null) this.authStore.staffs = readList(storage, 'staffs', []);

      // After a restart the chosen staff member serves as the user.
      const staff = readRecord(storage, 'staff', null);
      if (staff) {
        this.authStore.staff = staff;
        this.authStore.user = staff;
      }

      const store = readRecord(storage, 'store', null);
      if (store) this.authStore.store = store;
      const branche = readRecord(storage, 'branche', null);
      if (branche) this.authStore.branche = branche;

      platform.addEventListener?.('online', () => {
        this.isOnlineMode = true;
      });
      platform.addEventListener?.('offline', () => {
        this.isOnlineMode = false;
        this.authStore.is_online = false;
        this.showToast('warning', 'Offline Mode', 'Connection lost. Sales will queue locally.');
      });
    },
  };
}
