// The page's one gateway to the back-office HTTP API. Every call resolves to
// a plain result record ({ success, status, message, errors?, ...body }) and
// never rejects: callers branch on `success`, `status` and `message`.

import { isRecord } from './storage.js';

export const DEFAULT_API_BASE_URL = 'https://backoffice.tarvikpos.com/api/v1/';
export const REQUEST_TIMEOUT_MS = 15000;
export const DEFAULT_ABILITIES = Object.freeze(['pos:access', 'pos:transactions', 'pos:offline-sync']);
// What a sign-in asks for: the defaults and refunds, which the back office
// grants only to staff who may give them.
export const SIGN_IN_ABILITIES = Object.freeze([...DEFAULT_ABILITIES, 'pos:refunds']);

export const TIMEOUT_MESSAGE = 'Request timed out while contacting the server.';
export const NETWORK_FAILURE_MESSAGE = 'Network request failed';
export const UNAUTHORIZED_MESSAGE = 'Unauthorized session. Please log in again.';
export const VALIDATION_MESSAGE = 'Validation failed.';

// The address the page build was given (empty when it was given none).
function buildTimeBaseUrl() {
  return typeof __TARVIK_API_BASE_URL__ !== 'undefined' ? __TARVIK_API_BASE_URL__ : '';
}

export function resolveBaseUrl(option) {
  const base = option || buildTimeBaseUrl() || DEFAULT_API_BASE_URL;
  return String(base).replace(/\/+$/, '');
}

// True for "/auth" and "/auth/..." but not for "/authors".
function startsWithAuthSegment(path) {
  return path === '/auth' || path.startsWith('/auth/');
}

function withoutAuthSegment(path) {
  return path.slice('/auth'.length) || '/';
}

function textOrNull(value) {
  return typeof value === 'string' && value !== '' ? value : null;
}

// Resolves once the signal aborts; never rejects. Used to stop waiting on a
// transport that ignores the signal.
function abortion(signal) {
  return new Promise((resolve) => {
    if (signal.aborted) resolve();
    else signal.addEventListener('abort', () => resolve(), { once: true });
  });
}

const ABORTED = Symbol('aborted');

// Reads the body as JSON; an empty, non-JSON or unreadable body, a body that
// is not an object, and a body cut off by the time limit all count as {}.
async function readBody(response, signal) {
  try {
    const body = await Promise.race([
      Promise.resolve().then(() => response.json()),
      abortion(signal).then(() => ABORTED),
    ]);
    return isRecord(body) ? body : {};
  } catch {
    return {};
  }
}

// Folds an answer into a result record. Module functions rather than private
// methods: the page's reactive proxy of the client cannot reach private fields.
async function toResult(client, response, normalisedPath, signal) {
  const status = response.status;
  if (status === 401) {
    if (typeof client.onUnauthorized === 'function') {
      const notice = {
        path: startsWithAuthSegment(normalisedPath) ? withoutAuthSegment(normalisedPath) : normalisedPath,
        status: 401,
      };
      try {
        await client.onUnauthorized(notice);
      } catch {
        // The session store's handling is its own affair; the caller still
        // gets the 401 result.
      }
    }
    const body = await readBody(response, signal);
    return { success: false, status: 401, message: textOrNull(body.message) ?? UNAUTHORIZED_MESSAGE };
  }

  const body = await readBody(response, signal);
  if (status === 422) {
    return {
      success: false,
      status: 422,
      message: textOrNull(body.message) ?? VALIDATION_MESSAGE,
      errors: isRecord(body.errors) ? body.errors : {},
    };
  }
  if (status >= 200 && status <= 299) {
    return { success: true, status, ...body };
  }
  return { success: false, status, message: textOrNull(body.message) ?? `HTTP error ${status}` };
}

function post(client, path, payload) {
  return client.request(path, { method: 'POST', body: JSON.stringify(payload) });
}

export class ApiClient {
  // options: baseUrl, getToken, onUnauthorized, fetchFn, and platform (the
  // host's storage, fetch and timers; the browser globals when absent).
  constructor(options = {}) {
    const platform = options.platform ?? {};
    const storage = platform.storage ?? globalThis.localStorage;
    this.baseUrl = resolveBaseUrl(options.baseUrl);
    this.getToken = options.getToken ?? (() => storage?.getItem('pos_auth_token') ?? null);
    this.onUnauthorized = options.onUnauthorized ?? null;
    // Host functions are wrapped so they are never called with the client
    // (or a reactive proxy of it) as `this`.
    const fetchFn = options.fetchFn ?? platform.fetch;
    this.fetchFn = fetchFn ? (...args) => fetchFn(...args) : (...args) => globalThis.fetch(...args);
    const setTimer = platform.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
    const clearTimer = platform.clearTimeout ?? ((id) => globalThis.clearTimeout(id));
    this.timers = { set: (fn, ms) => setTimer(fn, ms), clear: (id) => clearTimer(id) };
  }

  async request(path, options = {}) {
    const { method, body, headers: extraHeaders, timeoutMs, signal: _ignored, ...passThrough } = options;
    let normalised = String(path ?? '');
    if (!normalised.startsWith('/')) normalised = `/${normalised}`;

    let requestPath = normalised;
    if (this.baseUrl.endsWith('/auth') && startsWithAuthSegment(normalised)) {
      requestPath = withoutAuthSegment(normalised);
    }
    const url = this.baseUrl + requestPath;

    const token = this.getToken();
    const hasBody = body !== undefined && body !== null && body !== '';
    const headers = { Accept: 'application/json' };
    if (hasBody) headers['Content-Type'] = 'application/json';
    if (token) headers.Authorization = `Bearer ${token}`;
    for (const [name, value] of Object.entries(extraHeaders ?? {})) {
      const existing = Object.keys(headers).find((key) => key.toLowerCase() === name.toLowerCase());
      headers[existing ?? name] = value;
    }

    const controller = new AbortController();
    let timedOut = false;
    const timer = this.timers.set(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs || REQUEST_TIMEOUT_MS);

    try {
      const init = { ...passThrough, headers, signal: controller.signal };
      if (method !== undefined) init.method = method;
      if (hasBody) init.body = body;

      let response;
      try {
        // Sent synchronously, so the request is under way when this call
        // first yields.
        const fetchFn = this.fetchFn;
        let sent;
        try {
          sent = fetchFn(url, init);
        } catch (error) {
          sent = Promise.reject(error);
        }
        response = await Promise.race([sent, abortion(controller.signal).then(() => ABORTED)]);
      } catch (error) {
        if (timedOut) return { success: false, status: 0, message: TIMEOUT_MESSAGE };
        return { success: false, status: 0, message: textOrNull(error?.message) ?? NETWORK_FAILURE_MESSAGE };
      }
      if (response === ABORTED || timedOut) {
        return { success: false, status: 0, message: TIMEOUT_MESSAGE };
      }

      return await toResult(this, response, normalised, controller.signal);
    } finally {
      this.timers.clear(timer);
    }
  }

  // `refund_approval` (optional): the refund a PIN approves, for which the
  // back office answers an approval token.
  login({ email, password, terminal_token, abilities, refund_approval } = {}) {
    const body = { email, password, terminal_token, abilities: abilities ?? [...DEFAULT_ABILITIES] };
    if (refund_approval) body.refund_approval = refund_approval;
    return post(this, '/auth/login', body);
  }

  registerDevice({ code, is_safe, finger_print, client, runtime } = {}) {
    return post(this, '/auth/register-device', { code, is_safe, finger_print, client, runtime });
  }

  activate_and_load_data({ terminal_token } = {}) {
    return post(this, '/auth/device-activation', { terminal_token });
  }

  // The whole catalogue, or with `since` (a catalogue version) what changed
  // since then; a server that does not know `since` answers the whole.
  getProducts(since) {
    const query = since === undefined || since === null ? '' : `?since=${encodeURIComponent(String(since))}`;
    return this.request(`/products/all${query}`, { method: 'GET' });
  }

  getStaffs() {
    return this.request('/staffs/all', { method: 'GET' });
  }

  createSale(sale) {
    return post(this, '/new-sale', sale);
  }

  verify() {
    return this.request('/auth/verify', { method: 'GET' });
  }

  getMe() {
    return this.request('/me', { method: 'GET' });
  }

  logout() {
    return this.request('/logout', { method: 'POST' });
  }

  logoutAll() {
    return this.request('/logout-all', { method: 'POST' });
  }

  getDevices() {
    return this.request('/devices', { method: 'GET' });
  }

  revokeDevice(id) {
    return this.request(`/devices/${encodeURIComponent(String(id))}`, { method: 'DELETE' });
  }
}
