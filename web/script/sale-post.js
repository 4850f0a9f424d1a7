// The sale post: one sale record sent to the back office with its own time
// limit, and what its outcome means. Checkout posts each new sale through it
// and the queue's passes re-send queued sales through it.
//
// SendOutcome: { state, response } when an answer came, or
// { state: "unresolved", error } when none did (network failure, time limit).

import { DEFAULT_API_BASE_URL } from './api-client.js';

export const SALE_TIMEOUT_MS = 5000;

// 2xx: delivered; 419 or a server error: worth retrying; any other answer:
// refused.
export function classifyStatus(status) {
  if (status >= 200 && status <= 299) return 'fresh';
  if (status === 419 || status >= 500) return 'pending';
  return 'failed';
}

// Where sales go and as whom, from the session store.
export function saleTarget(store) {
  return { baseUrl: store?.client?.baseUrl, token: store?.token };
}

function aborted(signal) {
  return new Promise((_, reject) => {
    signal.addEventListener('abort', () => reject(new DOMException('The sale post timed out.', 'AbortError')), {
      once: true,
    });
  });
}

// Posts one sale record with its own time limit. Resolves to a SendOutcome
// ({ state, response } or { state: "unresolved", error }); never rejects.
export async function postSale(platform, { baseUrl, token }, record) {
  const base = String(baseUrl || DEFAULT_API_BASE_URL).replace(/\/+$/, '');
  const controller = new AbortController();
  const timer = platform.setTimeout(() => controller.abort(), SALE_TIMEOUT_MS);
  const headers = { Accept: 'application/json', 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  try {
    // Shift records travel the sales' way but go to their own route.
    const path = record?.kind === 'shift' ? '/shifts' : '/new-sale';
    const sent = platform.fetch(`${base}${path}`, {
      method: 'POST',
      headers,
      body: JSON.stringify(record),
      signal: controller.signal,
    });
    // The limit holds even for a transport that ignores the abort signal.
    const response = await Promise.race([sent, aborted(controller.signal)]);
    return { state: classifyStatus(response.status), response };
  } catch (error) {
    return { state: 'unresolved', error };
  } finally {
    platform.clearTimeout(timer);
  }
}

// Does a 409 answer's body say the server already holds the sale? A body
// that does not arrive within the sale post's limit says no.
export async function alreadyProcessed(response, platform) {
  let timer;
  const late = new Promise((resolve) => {
    timer = platform.setTimeout(() => resolve(null), SALE_TIMEOUT_MS);
  });
  try {
    const body = await Promise.race([Promise.resolve().then(() => response.json()), late]);
    return body?.already_processed === true;
  } catch {
    return false;
  } finally {
    platform.clearTimeout(timer);
  }
}
