// The sign-in overlay: pairing the terminal with the back office (by the
// pairing QR code, or the code typed or read by a keyboard-like reader),
// activation, the one-time choice of branch, store and staff member, and the
// staff member's 4-digit PIN. The session store does the work; this part
// decides what the overlay shows and what each press does.
//
// Several names are fixed by the markup, the server or stored data and keep
// their spelling: `request_actication`, `branche`, "tarvik_device_id".
//
// Markup helpers:
// - `signInSteps`: which blocks of the overlay are shown (see signInSteps).
// - `signInFocus`: the step whose first control takes the focus.
// - `pinBoxFilled(i)`: PIN box i (1 to 4) is filled.
// - `firstLoginError(field)`: the first text of `loginErrors[field]`, or ''.
// - `pinKey(event)`: the PIN step's keyboard entry (digits, Backspace, Enter).

import { pinWaitText } from './pin-limit.js';
import { READER_BURST, readerBurstDetector } from './reader-burst.js';
import { extractCodeFromUrl } from './scan-codes.js';
import { readText } from './storage.js';

export const FINGERPRINT_KEY = 'tarvik_device_id';
export const PIN_LENGTH = 4;
export const PIN_KEYS = Object.freeze(['1', '2', '3', '4', '5', '6', '7', '8', '9', 'C', '0', '✓']);
export const PAIRING_CAMERA_DELAY_MS = 1000;
// The PIN pad's lock countdown moves once a second.
export const PIN_LOCK_TICK_MS = 1000;
export const CLIENT_NAME = 'tarvik-pos';
export const BROWSER_RUNTIME = 'browser';

export const EMAIL_REQUIRED = 'Please enter a valid email address.';
export const PASSWORD_REQUIRED = 'Password is required.';
export const VALIDATION_FALLBACK = 'Please fix validation errors.';
export const SIGN_IN_FALLBACK = 'Authentication failed. Please verify credentials.';
export const PAIRING_FALLBACK = 'The pairing code was not accepted.';

// A record counts as chosen only when it has a name.
export function hasName(record) {
  return Boolean(record && typeof record === 'object' && record.name);
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

// A random version-4 UUID in its 36-character text form.
function randomUuid(platform) {
  if (typeof platform.randomUUID === 'function') {
    try {
      return String(platform.randomUUID());
    } catch {
      // Not a secure context: build one from random bytes below.
    }
  }
  const bytes = new Uint8Array(16);
  if (typeof platform.crypto?.getRandomValues === 'function') platform.crypto.getRandomValues(bytes);
  else for (let i = 0; i < 16; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// The terminal's fingerprint: the stored value, or a fresh UUID when none is
// stored. Written back on every pairing request.
export function terminalFingerprint(platform) {
  const stored = readText(platform.storage, FINGERPRINT_KEY);
  const fingerprint = stored || randomUuid(platform);
  try {
    platform.storage?.setItem(FINGERPRINT_KEY, fingerprint);
  } catch {
    // A full storage still lets the terminal pair; the next request retries.
  }
  return fingerprint;
}

// The choice the setup steps ask for next, and the list it is made from.
function nextChoice(store) {
  if (!hasName(store.branche)) return list(store.branches);
  if (!hasName(store.store)) return list(store.stores);
  if (!hasName(store.staff)) return list(store.staffs);
  return null;
}

// Which blocks of the overlay are shown, from the session store alone.
//
// Branches and stores live only in memory, so a terminal restarted between
// activation and the choice of its store comes back with nothing to choose
// from. The activation button is therefore offered whenever the list the next
// choice needs is empty, besides the usual case of all lists being empty.
export function signInSteps(store) {
  if (!store) {
    return {
      reauth: false,
      pairing: false,
      setup: false,
      branches: false,
      stores: false,
      staff: false,
      pin: false,
      activation: false,
    };
  }
  const paired = Boolean(store.terminal_token);
  const setup = paired && !store.is_activated;
  const branche = hasName(store.branche);
  const chosenStore = hasName(store.store);
  const staff = hasName(store.staff);
  const allEmpty =
    list(store.branches).length === 0 && list(store.stores).length === 0 && list(store.staffs).length === 0;
  const next = nextChoice(store);
  return {
    reauth: store.session_status === 'reauth_required',
    pairing: !paired,
    setup,
    branches: setup && !branche,
    stores: setup && branche && !chosenStore,
    staff: setup && list(store.staffs).length > 0 && chosenStore && !staff,
    pin: setup && staff && chosenStore && branche,
    activation: setup && (allEmpty || (next !== null && next.length === 0)),
  };
}

export function signInPart(platform) {
  const storage = platform.storage;
  // Keyboard timing on the PIN step, to tell a reader's burst from a PIN
  // (the same rule as the register's code reader).
  const reader = readerBurstDetector(READER_BURST);
  let pinLockTicking = false;
  let inBurst = false;

  function save(key, record) {
    try {
      storage?.setItem(key, JSON.stringify(record));
    } catch {
      // The choice holds in memory; storage refusing it only costs a restart.
    }
  }

  return {
    email: '',
    password: '',
    loginErrors: {},
    loginGeneralError: '',
    isLoggingIn: false,
    pinEntry: '',
    // The pairing code as typed, or as a keyboard-like reader typed it.
    pairingCodeText: '',
    // Milliseconds left of the PIN pad's lock after too many wrong offline
    // PINs; 0 while the pad is open.
    pinLockLeftMs: 0,

    get pinLocked() {
      return this.pinLockLeftMs > 0;
    },

    get pinLockText() {
      return this.pinLocked ? `Too many wrong PINs. Try again in ${pinWaitText(this.pinLockLeftMs)}.` : '';
    },

    // A PIN pad locked by wrong offline PINs stays locked across restarts.
    start() {
      this.showPinLock();
    },

    // Start-up, and after every refused PIN: shows the lock the session
    // store holds, counting down until it ends.
    showPinLock() {
      const left = this.authStore?.pinLockedFor?.() ?? 0;
      this.pinLockLeftMs = left;
      if (left <= 0 || pinLockTicking) return;
      pinLockTicking = true;
      const tick = () => {
        this.pinLockLeftMs = this.authStore?.pinLockedFor?.() ?? 0;
        if (this.pinLockLeftMs > 0) platform.setTimeout(tick, Math.min(PIN_LOCK_TICK_MS, this.pinLockLeftMs));
        else pinLockTicking = false;
      };
      platform.setTimeout(tick, Math.min(PIN_LOCK_TICK_MS, left));
    },

    get signInSteps() {
      return signInSteps(this.authStore);
    },

    // The step whose first control takes the focus as it shows: 'pairing'
    // (the code field), 'activation', 'branches', 'stores', 'staff' (the
    // first entry of the list) or 'pin' (the pad's first key); null while a
    // request is under way, the PIN pad is locked or the register is up.
    get signInFocus() {
      if (!this.authStore || this.isAuthenticated || this.isLoggingIn) return null;
      const steps = this.signInSteps;
      for (const step of ['pairing', 'activation', 'branches', 'stores', 'staff']) if (steps[step]) return step;
      return steps.pin && !this.pinLocked ? 'pin' : null;
    },

    pinBoxFilled(position) {
      return String(this.pinEntry ?? '').length >= position;
    },

    firstLoginError(field) {
      const errors = this.loginErrors?.[field];
      return Array.isArray(errors) && errors.length > 0 ? String(errors[0]) : '';
    },

    // The pairing form's button, or the form submitted by Enter. A typed code
    // is sent straight away; otherwise the scanner's camera starts in
    // registration mode (or, when a scan is already running, stops) one
    // second later.
    init_register_device() {
      if (this.isLoggingIn) return undefined;
      this.loginErrors = {};
      this.loginGeneralError = '';
      const typed = String(this.pairingCodeText ?? '').trim();
      if (typed) return this.pairWithTypedCode(typed);
      this.isLoggingIn = true;
      platform.setTimeout(() => {
        this.startCameraScan(true, (code) => this.request_actication(code));
        this.isLoggingIn = false;
      }, PAIRING_CAMERA_DELAY_MS);
      return undefined;
    },

    // A typed code can be mistyped, so a refusal is said in the error line
    // and the text stays in the field to be corrected.
    async pairWithTypedCode(text) {
      const result = await this.registerTerminal(this.pairingCodeRecord(text));
      if (this.authStore?.terminal_token) {
        this.pairingCodeText = '';
      } else {
        this.loginGeneralError = result?.message || PAIRING_FALLBACK;
        this.playSound('error');
      }
    },

    // The code record sent to the server, parsed as scanned codes are.
    pairingCodeRecord(text) {
      return extractCodeFromUrl(text) ?? { raw: String(text).trim(), productUuid: null, labelUuid: null };
    },

    // A pairing code read by the camera. What the server answered is not
    // shown: an accepted code replaces the pairing form by the setup steps.
    async request_actication(code) {
      await this.registerTerminal(code);
    },

    async registerTerminal(code) {
      this.loginErrors = {};
      this.loginGeneralError = '';
      this.isLoggingIn = true;
      const shell = platform.shell ?? null;
      const isSafe = Boolean(shell);
      const runtime = isSafe && typeof shell.shell === 'string' && shell.shell ? shell.shell : BROWSER_RUNTIME;
      let result;
      try {
        result = await this.authStore.registerDevice({
          code,
          is_safe: isSafe,
          finger_print: terminalFingerprint(platform),
          client: CLIENT_NAME,
          runtime,
        });
      } finally {
        this.isLoggingIn = false;
      }
      // Paired: the pairing form goes, and the camera it opened with it.
      if (this.authStore.terminal_token && this.cameraScannerEnabled) this.stopCameraScan(true);
      return result;
    },

    // The outcome shows through the store: an "active" answer fills the
    // lists, a "pairing" answer sends the overlay back to the pairing form.
    async activate_and_load_data() {
      await this.authStore.activate_and_load_data();
      // A terminal paired anew takes the whole catalogue of its back office.
      Promise.resolve(this.load_stock({ whole: true })).catch(() => {});
    },

    set_device_branche(branche) {
      this.authStore.branche = branche;
      save('branche', branche);
    },

    set_device_store(store) {
      this.authStore.store = store;
      save('store', store);
    },

    set_device_user(staff) {
      this.authStore.staff = staff;
      save('staff', staff);
    },

    // One keypad key: a digit, "C" (clear) or "✓" (submit what is typed).
    // The fourth digit submits by itself; further digits are ignored.
    pin_input(key) {
      if (this.pinLocked) return;
      const value = String(key);
      if (value === 'C') {
        this.pinEntry = '';
        return;
      }
      if (value === '✓') {
        this.verifyPin();
        return;
      }
      if (!/^[0-9]$/.test(value)) return;
      const entry = String(this.pinEntry ?? '');
      if (entry.length < PIN_LENGTH) this.pinEntry = entry + value;
      if (this.pinEntry.length === PIN_LENGTH) this.verifyPin();
    },

    // The keyboard on the PIN step: digits, Backspace or Delete (clear) and
    // Enter (submit), while the keypad is shown and no field has the focus.
    // A code reader's burst (a product scanned out of habit at a locked
    // terminal) is dropped with whatever it typed, so it never counts as a
    // PIN attempt.
    pinKey(event) {
      if (!this.signInSteps.pin || this.isLoggingIn || this.isAuthenticated) return;
      if (event.ctrlKey || event.altKey || event.metaKey) return;
      const tag = String(event.target?.tagName ?? '').toUpperCase();
      if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return;
      // Only what a reader types (characters and Enter) counts toward a
      // burst: a Tab or an arrow just before the first digit is a person
      // moving the focus, and starts the timing afresh.
      const at = typeof event.timeStamp === 'number' ? event.timeStamp : (platform.now?.() ?? Date.now());
      const { quick } = reader.key({ key: event.key, timeStamp: at, repeat: event.repeat });
      if (quick) {
        // The burst's first key went in as a digit: it goes with the rest.
        if (!inBurst) this.pinEntry = '';
        inBurst = true;
        event.preventDefault?.();
        return;
      }
      inBurst = false;
      let key = null;
      if (/^[0-9]$/.test(event.key)) key = event.key;
      else if (event.key === 'Backspace' || event.key === 'Delete' || event.key === 'Escape') key = 'C';
      else if (event.key === 'Enter') key = '✓';
      if (key === null) return;
      event.preventDefault?.();
      this.pin_input(key);
    },

    verifyPin() {
      const staff = this.authStore?.staff;
      if (!staff) return;
      this.password = this.pinEntry;
      this.email = staff.email ?? '';
      this.submit_login();
      this.pinEntry = '';
    },

    async submit_login() {
      this.loginErrors = {};
      this.loginGeneralError = '';
      this.isLoggingIn = true;

      const errors = {};
      const email = String(this.email ?? '');
      if (email === '' || !email.includes('@')) errors.email = [EMAIL_REQUIRED];
      if (String(this.password ?? '') === '') errors.password = [PASSWORD_REQUIRED];
      if (Object.keys(errors).length > 0) {
        this.loginErrors = errors;
        this.isLoggingIn = false;
        return;
      }

      let result;
      // Offline, the store's sign-in is the offline check already.
      const askedServer = this.authStore.is_online !== false;
      let answeredByServer = askedServer;
      try {
        result = await this.authStore.login({ email: this.email, password: this.password });
        // The web view counts a terminal whose back office cannot be reached
        // (the shop's line is down, the server is off) as online. Without an
        // answer the cached staff member is let in by the offline rule all
        // the same; anyone else sees why the server was not reached.
        if (askedServer && result?.status === 0 && result.success !== true) {
          const offline = await this.authStore.loginOffline(this.email, this.password);
          if (offline?.success === true || offline?.locked_for_ms > 0) {
            result = offline;
            answeredByServer = false;
          }
        }
      } finally {
        this.isLoggingIn = false;
      }

      if (result?.success === true) {
        this.password = '';
        this.loginErrors = {};
        const name = this.authStore.staff?.name || 'Operator';
        this.showToast('success', 'Authentication Successful', `Welcome back, ${name}`);
        this.playSound('success');
        // What changed in the catalogue while nobody was signed in.
        if (answeredByServer && typeof this.load_stock === 'function') {
          Promise.resolve(this.load_stock()).catch(() => {});
        }
        return;
      }
      if (result?.status === 422 && result.errors && typeof result.errors === 'object') {
        this.loginErrors = result.errors;
        this.loginGeneralError = result.message || VALIDATION_FALLBACK;
      } else {
        this.loginGeneralError = result?.message || SIGN_IN_FALLBACK;
      }
      if (result?.locked_for_ms > 0) this.showPinLock();
      this.playSound('error');
    },
  };
}
