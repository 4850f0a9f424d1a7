// The offline sign-in check: a salted PBKDF2-SHA-256 hash of the PIN, kept
// with the e-mail it belongs to. The PIN itself is never stored. A 4-digit
// PIN has only 10,000 values, so the work factor is what makes guessing from
// a copied verifier slow; it is never lowered below MIN_ITERATIONS.

export const MIN_ITERATIONS = 600000;
const SALT_BYTES = 16;
const HASH_BITS = 256;

function toHex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function fromHex(text) {
  if (typeof text !== 'string' || text.length === 0 || text.length % 2 !== 0 || /[^0-9a-f]/i.test(text)) {
    return null;
  }
  const bytes = new Uint8Array(text.length / 2);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = parseInt(text.slice(i * 2, i * 2 + 2), 16);
  return bytes;
}

async function derive(subtle, secret, salt, iterations) {
  const key = await subtle.importKey('raw', new TextEncoder().encode(secret), 'PBKDF2', false, ['deriveBits']);
  const bits = await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, key, HASH_BITS);
  return new Uint8Array(bits);
}

// Compares without stopping at the first difference, so the time taken does
// not tell how much of a guess was right.
function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  let difference = 0;
  for (let i = 0; i < a.length; i += 1) difference |= a[i] ^ b[i];
  return difference === 0;
}

// Builds the stored record for `secret`, signed in as `email`.
export async function createVerifier(crypto, email, secret) {
  const salt = crypto.getRandomValues(new Uint8Array(SALT_BYTES));
  const hash = await derive(crypto.subtle, String(secret), salt, MIN_ITERATIONS);
  return { email, salt: toHex(salt), iterations: MIN_ITERATIONS, hash: toHex(hash) };
}

// True when `record` is a well-formed verifier for `email` and `secret`
// matches it. Anything malformed counts as no match.
export async function checkVerifier(crypto, record, email, secret) {
  if (record === null || typeof record !== 'object' || record.email !== email) return false;
  const salt = fromHex(record.salt);
  const expected = fromHex(record.hash);
  const iterations = record.iterations;
  if (!salt || !expected || !Number.isInteger(iterations) || iterations < MIN_ITERATIONS) return false;
  const actual = await derive(crypto.subtle, String(secret ?? ''), salt, iterations);
  return sameBytes(actual, expected);
}
