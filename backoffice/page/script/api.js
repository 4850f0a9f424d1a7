// The owner's API client: every call of the page goes through here.
//
// - JSON in and out; a refusal becomes an ApiError carrying the server's own
//   message (and its list of problems, when it sends one).
// - Every call that changes something carries the session's X-CSRF-Token
//   (the token comes with the sign-in and with the session check).
// - A 401 on any call but the session's own means the session is gone: the
//   token is dropped and `onSignedOut` is told, so the sign-in comes back.
// - Downloads read the body in pieces, reporting the bytes so far.
//
// The platform's fetch is the only way out, so the tests hand in their own.

export const API_ROOT = '/admin/api';

// A download the connection cut short.
export const BROKE_OFF = 'The download broke off before the whole file came. Try again.';

const CHANGES = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);

export class ApiError extends Error {
  constructor(status, message, body = null) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
    // What the server listed as wrong: strings, or { line, message } and
    // { field, message } records, made into readable lines.
    this.problems = problemLines(body?.errors);
  }
}

function problemLines(errors) {
  if (Array.isArray(errors)) {
    return errors.map((entry) => {
      if (typeof entry === 'string') return entry;
      const where = entry?.line != null ? `Line ${entry.line}: ` : entry?.field ? `${entry.field}: ` : '';
      return `${where}${entry?.message ?? JSON.stringify(entry)}`;
    });
  }
  if (errors && typeof errors === 'object') {
    return Object.entries(errors).map(([field, messages]) => `${field}: ${[].concat(messages).join(' ')}`);
  }
  return [];
}

// The message for a refusal without a readable body.
export function statusMessage(status) {
  if (status === 0) return 'The back office cannot be reached. Check the connection and try again.';
  if (status === 401) return 'Please sign in again.';
  if (status === 403) return 'You may not do this.';
  if (status === 404) return 'Not found.';
  if (status === 413) return 'That is too large for the back office.';
  if (status === 429) return 'Too many attempts. Wait a little and try again.';
  if (status >= 500) return 'The back office could not answer. Try again in a moment.';
  return `The back office refused the request (${status}).`;
}

// "?a=1&b=x" from the entries that have a value (empty, null and undefined
// are left out); "" when none has.
export function queryString(query = {}) {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined || value === null || value === '' || value === false) continue;
    params.append(key, value === true ? '1' : String(value));
  }
  const text = params.toString();
  return text ? `?${text}` : '';
}

// The file name of a Content-Disposition header, or fallback.
export function attachmentName(header, fallback) {
  if (!header) return fallback;
  const encoded = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(header);
  if (encoded) {
    try {
      return decodeURIComponent(encoded[1].trim());
    } catch {
      // fall through to the plain name
    }
  }
  const plain = /filename\s*=\s*"([^"]*)"|filename\s*=\s*([^;]+)/i.exec(header);
  const name = (plain?.[1] ?? plain?.[2] ?? '').trim();
  // Only the name: never a path the browser would be asked to write into.
  const base = name.split(/[\\/]/).pop();
  return base || fallback;
}

async function readJson(response) {
  const text = await response.text();
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/**
 * onSession(answer) hears every session answer (the sign-in's and the
 * check's: the user, and the server's day and time).
 * @param {{ fetch: typeof fetch, onSignedOut?: () => void, onSession?: (answer: object) => void, root?: string }} platform
 */
export function createApiClient({ fetch, onSignedOut = () => {}, onSession = () => {}, root = API_ROOT }) {
  let csrf = null;

  async function send(method, path, { json, body, query, headers = {} } = {}) {
    const sent = { Accept: 'application/json', ...headers };
    if (CHANGES.has(method) && csrf) sent['X-CSRF-Token'] = csrf;
    let payload = body;
    if (json !== undefined) {
      sent['Content-Type'] = 'application/json';
      payload = JSON.stringify(json);
    }
    let response;
    try {
      response = await fetch(`${root}${path}${queryString(query)}`, {
        method,
        headers: sent,
        body: payload,
        credentials: 'same-origin',
        cache: 'no-store',
      });
    } catch {
      throw new ApiError(0, statusMessage(0));
    }
    // The session's own calls say what they say: a wrong password, no
    // session yet, or one that has ended already.
    if (response.status === 401 && path !== '/session') {
      csrf = null;
      onSignedOut();
    }
    return response;
  }

  async function refusal(response) {
    const data = await readJson(response);
    const message = typeof data?.message === 'string' && data.message ? data.message : statusMessage(response.status);
    return new ApiError(response.status, message, data);
  }

  async function call(method, path, options) {
    const response = await send(method, path, options);
    if (!response.ok) throw await refusal(response);
    if (response.status === 204) return null;
    return readJson(response);
  }

  return {
    get: (path, query) => call('GET', path, { query }),
    post: (path, json, options = {}) => call('POST', path, { ...options, json }),
    put: (path, json) => call('PUT', path, { json }),
    delete: (path) => call('DELETE', path),
    // A raw body (a file to import): sent as it is, with its own type.
    upload: (path, body, { query, type = 'application/octet-stream' } = {}) =>
      call('POST', path, { body, query, headers: { 'Content-Type': type } }),

    // A file the server sends as an attachment: { blob, name }, with
    // onProgress(bytesSoFar, bytesExpected or null) as it arrives.
    async download(path, { query, fallbackName = 'download', onProgress = () => {} } = {}) {
      const response = await send('GET', path, { query, headers: { Accept: '*/*' } });
      if (!response.ok) throw await refusal(response);
      const expected = Number(response.headers.get('Content-Length')) || null;
      const type = response.headers.get('Content-Type') || 'application/octet-stream';
      const name = attachmentName(response.headers.get('Content-Disposition'), fallbackName);
      const parts = [];
      let received = 0;
      try {
        if (response.body?.getReader) {
          const reader = response.body.getReader();
          for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            parts.push(value);
            received += value.byteLength;
            onProgress(received, expected);
          }
        } else {
          const whole = new Uint8Array(await response.arrayBuffer());
          parts.push(whole);
          received = whole.byteLength;
          onProgress(received, expected);
        }
      } catch {
        // The connection broke off mid-file: what came is not the file.
        throw new ApiError(0, BROKE_OFF);
      }
      // Fewer bytes than announced is a cut file too (a compressed body
      // announces its compressed length, so only a plain one is counted).
      if (expected !== null && !response.headers.get('Content-Encoding') && received !== expected)
        throw new ApiError(0, BROKE_OFF);
      return { blob: new Blob(parts, { type }), name, bytes: received };
    },

    // The session: signing in keeps the token the server hands out.
    async signIn(email, password) {
      const answer = await call('POST', '/session', { json: { email, password } });
      csrf = answer?.csrf ?? null;
      onSession(answer);
      return answer?.user ?? null;
    },
    // The signed-in user (and the token) if the cookie still holds, else null.
    async currentUser() {
      const response = await send('GET', '/session');
      if (response.status === 401) return null;
      if (!response.ok) throw await refusal(response);
      const answer = await readJson(response);
      csrf = answer?.csrf ?? null;
      onSession(answer);
      return answer?.user ?? null;
    },
    async signOut() {
      try {
        await call('DELETE', '/session');
      } finally {
        csrf = null;
      }
    },
    get signedIn() {
      return csrf !== null;
    },
  };
}
