// The terminal session store: pairing key, business records, the chosen
// branch, store and staff member, the signed-in session, the lock, and the
// terminal's standing with the back office. Persisted in local storage so a
// restarted terminal comes back as it was.

import { ApiClient, DEFAULT_ABILITIES } from './api-client.js';
import { checkVerifier, createVerifier } from './offline-verifier.js';
import { createPinLimit, pinWaitText } from './pin-limit.js';
import { isRecord, readJson, readRecord, readText } from './storage.js';

export const OFFLINE_VERIFIER_KEY = 'pos_offline_verifier';
// "true" while the back office's latest answer was none at all (a sale post,
// a pass, a token check or a sign-in that got no reply): kept across a lock,
// a sign-in and a restart until the server answers again.
export const SERVER_UNREACHABLE_KEY = 'pos_server_unreachable';
export const TERMINAL_OFFLINE_MESSAGE = 'Terminal is offline.';
export const OFFLINE_SIGN_IN_REFUSED = 'Terminal is offline. Offline unlock only available for cached user.';
export const DEVICES_OFFLINE_MESSAGE = 'Cannot fetch active devices while offline.';
export const REVOKE_OFFLINE_MESSAGE = 'Cannot revoke devices while offline.';

export function pinLockedMessage(ms) {
  return `Too many wrong PINs. The PIN pad is locked for ${pinWaitText(ms)}.`;
}

// Keys that make up the signed-in session; removed together on sign-out.
const SESSION_KEYS = [
  'pos_auth_token',
  'pos_auth_user',
  'pos_auth_abilities',
  'pos_is_locked',
  'products',
  'terminal_token',
  'terminal_name',
  OFFLINE_VERIFIER_KEY,
];

export const TERMINAL_NUMBER_KEY = 'pos_terminal_number';

// A terminal number: a positive whole number (or its text), else null.
function terminalNumber(value) {
  const number = typeof value === 'string' && /^[1-9][0-9]{0,15}$/.test(value) ? Number(value) : value;
  return Number.isSafeInteger(number) && number > 0 ? number : null;
}

function nonEmptyText(value) {
  return typeof value === 'string' && value !== '' ? value : null;
}

function makeDeviceId(host) {
  if (typeof host.randomUUID === 'function') {
    try {
      return String(host.randomUUID()).slice(0, 8);
    } catch {
      // Fall through to the random fraction.
    }
  }
  return Math.random().toString(36).slice(2, 10).padEnd(8, '0');
}

export class AuthStore {
  // options: onOfflineSync (async callback run after every accepted token
  // check), baseUrl and fetchFn (handed to the client), and platform (the
  // host's storage, fetch, timers, online flag, window events, UUIDs, crypto).
  constructor(options = {}) {
    // Host objects are kept out of sight of the page's reactive proxy: a
    // frozen, non-enumerable record is left unwrapped.
    const host = Object.freeze({ ...(options.platform ?? {}) });
    Object.defineProperty(this, 'host', { value: host, configurable: true });
    const pinLimit = createPinLimit({
      storage: host.storage,
      now: typeof host.now === 'function' ? () => host.now() : () => Date.now(),
    });
    Object.defineProperty(this, 'pinLimit', { value: pinLimit, configurable: true });

    // Once the page holds the store, the framework hands out a reactive
    // proxy of it; changes made by the store's own window listeners and by
    // the client's 401 callback must go through that proxy for the screens
    // to follow them. Until attachView is called, events act on the store.
    let view = this;
    Object.defineProperty(this, 'attachView', {
      value: (target) => {
        view = target ?? this;
      },
      configurable: true,
    });

    this.client = new ApiClient({
      baseUrl: options.baseUrl,
      fetchFn: options.fetchFn,
      platform: host,
      getToken: () => view.token,
      onUnauthorized: (notice) => view.handleUnauthorized(notice),
    });
    this.is_online = typeof host.isOnline === 'function' ? host.isOnline() !== false : true;
    this.session_status = 'logged_out';
    this.sync_status = 'reauth_required';
    this.token = null;
    this.user = null;
    this.abilities = [];
    this.is_locked = false;
    this.terminal_token = '';
    this.terminal_name = null;
    // The terminal's number at the back office (activation's `terminal_id`):
    // the first part of every receipt number. Kept across sign-outs.
    this.terminal_id = null;
    this.device_id = null;
    this.is_activated = false;
    this.branches = [];
    this.stores = [];
    this.staffs = [];
    this.branche = null;
    this.store = null;
    this.staff = null;
    this.server_unreachable = false;
    this.syncCallback = options.onOfflineSync ?? null;

    this.restore();
    this.updatesync_status();
    host.addEventListener?.('online', () => view.handleNetworkChange(true));
    host.addEventListener?.('offline', () => view.handleNetworkChange(false));
  }

  get deviceName() {
    return this.terminal_name;
  }

  get deviceId() {
    return this.device_id;
  }

  write(key, value) {
    this.host.storage?.setItem(key, value);
  }

  remove(key) {
    this.host.storage?.removeItem(key);
  }

  // Start-up steps 1-7: identifier, chosen records, session and lock.
  restore() {
    const storage = this.host.storage;
    let deviceId = readText(storage, 'pos_device_id');
    if (!deviceId) {
      deviceId = makeDeviceId(this.host);
      this.write('pos_device_id', deviceId);
    }
    this.device_id = deviceId;

    this.terminal_id = terminalNumber(readText(storage, TERMINAL_NUMBER_KEY));
    this.staff = readRecord(storage, 'staff', null);
    this.store = readRecord(storage, 'store', null);
    this.branche = readRecord(storage, 'branche', null);

    this.token = nonEmptyText(readText(storage, 'pos_auth_token'));
    this.terminal_token = readText(storage, 'terminal_token') ?? '';
    this.user = readRecord(storage, 'pos_auth_user', null);
    this.abilities = readJson(storage, 'pos_auth_abilities', [...DEFAULT_ABILITIES]);
    this.is_locked = readText(storage, 'pos_is_locked') === 'true';
    this.server_unreachable = readText(storage, SERVER_UNREACHABLE_KEY) === 'true';

    if (this.token && this.user) {
      this.session_status = this.is_locked ? 'locked' : 'authenticated';
    } else {
      this.session_status = 'logged_out';
    }
  }

  // The sync state from the network flag, the session and what is known of
  // the back office: an online terminal whose server did not answer last
  // stays "offline" whatever the lock or the session does.
  updatesync_status() {
    if (!this.is_online) this.sync_status = 'offline';
    else if (this.session_status === 'reauth_required') this.sync_status = 'reauth_required';
    else if (this.server_unreachable) this.sync_status = 'offline';
    else this.sync_status = 'synced';
  }

  // Whether the back office answered the latest request (any status) or not.
  noteServerAnswer(answered) {
    const unreachable = !answered;
    if (this.server_unreachable !== unreachable) {
      this.server_unreachable = unreachable;
      try {
        if (unreachable) this.write(SERVER_UNREACHABLE_KEY, 'true');
        else this.remove(SERVER_UNREACHABLE_KEY);
      } catch {
        // Known in memory; a restart only forgets it.
      }
    }
    if (this.sync_status !== 'syncing') this.updatesync_status();
  }

  async handleNetworkChange(online) {
    this.is_online = online;
    this.updatesync_status();
    if (online && this.token) await this.verifySession();
  }

  // The session stays (true) unless the server refused the token.
  async verifySession() {
    return (await this.checkToken()) !== 'invalid';
  }

  // The token check: 'valid' when the back office accepted the token,
  // 'invalid' when it refused it (or none is held), 'unreachable' when it did
  // not answer and 'unverified' when its answer said neither (the session is
  // kept, as offline, in both).
  async checkToken() {
    if (!this.token) return 'invalid';
    this.sync_status = 'syncing';
    const result = await this.client.verify();
    const accepted = (result.success === true && result.status === 200) || result.status === 'authenticated';
    this.noteServerAnswer(result.status !== 0);
    if (accepted) {
      this.session_status = this.is_locked ? 'locked' : 'authenticated';
      this.sync_status = 'synced';
      if (typeof this.syncCallback === 'function') {
        try {
          await this.syncCallback();
        } catch {
          // The session is valid whatever the callback did.
        }
      }
      return 'valid';
    }
    if (result.status === 401) {
      this.handleUnauthorized();
      return 'invalid';
    }
    // No usable answer: treat the terminal as offline and keep the session.
    this.sync_status = 'offline';
    return result.status === 0 ? 'unreachable' : 'unverified';
  }

  handleUnauthorized() {
    this.session_status = 'reauth_required';
    this.sync_status = 'reauth_required';
    this.is_locked = true;
    this.write('pos_is_locked', 'true');
  }

  hasAbility(name) {
    if (!Array.isArray(this.abilities)) return false;
    return this.abilities.includes(name) || this.abilities.includes('*');
  }

  async activate_and_load_data() {
    if (!this.is_online) return { success: false, status: 0, message: TERMINAL_OFFLINE_MESSAGE };
    const result = await this.client.activate_and_load_data({ terminal_token: this.terminal_token });
    if (result.success === false && result.status === 'pairing') {
      // The server no longer knows this terminal: back to pairing.
      this.clearLocalSession();
      this.terminal_token = '';
      this.remove('terminal_token');
    } else if (result.success === true && result.status === 'active') {
      this.branches = Array.isArray(result.branches) ? result.branches : [];
      this.stores = Array.isArray(result.stores) ? result.stores : [];
      this.staffs = Array.isArray(result.staffs) ? result.staffs : [];
      this.write('staffs', JSON.stringify(this.staffs));
      this.write('business', JSON.stringify(isRecord(result.client) ? result.client : {}));
      this.terminal_name = nonEmptyText(result.terminal_name) ?? 'Terminal';
      this.write('terminal_name', this.terminal_name);
      // A server that gives no number leaves the one kept.
      const number = terminalNumber(result.terminal_id);
      if (number !== null) {
        this.terminal_id = number;
        this.write(TERMINAL_NUMBER_KEY, String(number));
      }
    }
    return result;
  }

  async registerDevice({ code, is_safe, finger_print, client, runtime } = {}) {
    if (!this.is_online) return { success: false, status: 0, message: TERMINAL_OFFLINE_MESSAGE };
    const result = await this.client.registerDevice({ code, is_safe, finger_print, client, runtime });
    if (result.success === true && result.key !== undefined && result.key !== null && result.key !== '') {
      this.terminal_token = String(result.key);
      this.write('terminal_token', this.terminal_token);
    }
    return result;
  }

  async login({ email, password } = {}) {
    if (!this.is_online) return this.loginOffline(email, password);

    const result = await this.client.login({
      email,
      password,
      terminal_token: this.terminal_token,
      abilities: [...DEFAULT_ABILITIES],
    });
    this.noteServerAnswer(result.status !== 0);
    if (result.success === true && isRecord(result.data)) {
      const data = result.data;
      this.token = data.token ?? null;
      this.user = data.user ?? null;
      this.abilities = Array.isArray(data.abilities) ? data.abilities : [...DEFAULT_ABILITIES];
      this.session_status = 'authenticated';
      this.is_locked = false;
      if (this.token) this.write('pos_auth_token', String(this.token));
      else this.remove('pos_auth_token');
      this.write('pos_auth_user', JSON.stringify(this.user));
      this.write('pos_auth_abilities', JSON.stringify(this.abilities));
      this.write('pos_is_locked', 'false');
      await this.saveOfflineVerifier(email, password);
      this.pinLimit.clear();
      this.updatesync_status();
    }
    return result;
  }

  // Milliseconds the offline PIN check stays refused after too many wrong
  // PINs; 0 when it is open.
  pinLockedFor() {
    return this.pinLimit.lockedFor();
  }

  // The offline check is bounded: see pin-limit.js. A refused check while
  // the pad is locked counts nothing and tries nothing.
  async loginOffline(email, password) {
    const wait = this.pinLimit.lockedFor();
    if (wait > 0) return { success: false, status: 0, locked_for_ms: wait, message: pinLockedMessage(wait) };
    const user = this.user;
    const cachedEmail = isRecord(user) ? user.email : undefined;
    const emailMatches = !email || email === cachedEmail;
    let accepted = false;
    if (isRecord(user) && emailMatches && this.host.crypto?.subtle) {
      const record = readRecord(this.host.storage, OFFLINE_VERIFIER_KEY, null);
      try {
        accepted = await checkVerifier(this.host.crypto, record, cachedEmail, password);
      } catch {
        accepted = false;
      }
    }
    if (!accepted) {
      const lock = this.pinLimit.recordFailure();
      if (lock > 0) return { success: false, status: 0, locked_for_ms: lock, message: pinLockedMessage(lock) };
      return { success: false, status: 0, message: OFFLINE_SIGN_IN_REFUSED };
    }
    this.pinLimit.clear();

    this.session_status = 'authenticated';
    this.is_locked = false;
    this.write('pos_is_locked', 'false');
    this.updatesync_status();
    return { success: true, offline: true, data: { user } };
  }

  // Replaces the offline verifier with one for this sign-in. Where the host
  // cannot hash, the old verifier is dropped rather than left for a PIN that
  // may have changed.
  async saveOfflineVerifier(email, password) {
    try {
      if (!this.host.crypto?.subtle) throw new Error('no WebCrypto');
      const record = await createVerifier(this.host.crypto, email, password);
      this.write(OFFLINE_VERIFIER_KEY, JSON.stringify(record));
    } catch {
      this.remove(OFFLINE_VERIFIER_KEY);
    }
  }

  lockTerminal() {
    this.is_locked = true;
    this.session_status = 'locked';
    this.write('pos_is_locked', 'true');
  }

  unlockTerminal() {
    if (!this.token || !this.user || this.session_status !== 'locked') return false;
    this.is_locked = false;
    this.session_status = 'authenticated';
    this.write('pos_is_locked', 'false');
    this.updatesync_status();
    return true;
  }

  async logout() {
    if (this.is_online && this.token) await this.client.logout();
    this.clearLocalSession();
    return { success: true };
  }

  async logoutAll() {
    if (this.is_online && this.token) await this.client.logoutAll();
    this.clearLocalSession();
    return { success: true };
  }

  clearLocalSession() {
    this.token = null;
    this.user = null;
    this.abilities = [];
    this.session_status = 'logged_out';
    this.is_locked = false;
    for (const key of SESSION_KEYS) this.remove(key);
    this.updatesync_status();
  }

  async fetchDevices() {
    if (!this.is_online) return { success: false, message: DEVICES_OFFLINE_MESSAGE };
    return this.client.getDevices();
  }

  async revokeDevice(id) {
    if (!this.is_online) return { success: false, message: REVOKE_OFFLINE_MESSAGE };
    return this.client.revokeDevice(id);
  }
}
