// The chain that links a terminal's records: each record's `chain` is the
// lowercase hex SHA-256 of the previous record's chain (64 zeros before the
// first) followed by the record's canonical JSON (RFC 8785: keys sorted at
// every level, no blanks, numbers as JavaScript writes them). The fields the
// queue adds or changes on the way are left out, so a record re-sent from
// the queue chains the same as when it was made; so is `chain` itself. A
// record changed after it was made no longer follows from the one before.

import canonicalize from 'canonicalize';

export const CHAIN_START = '0'.repeat(64);
export const UNCHAINED_FIELDS = Object.freeze([
  'chain',
  'state',
  'created_at',
  'attempts',
  'last_attempt_at',
  'error_status',
]);

// The record's canonical text, without the fields the chain leaves out.
export function chainedText(record) {
  const copy = { ...record };
  for (const field of UNCHAINED_FIELDS) delete copy[field];
  return canonicalize(copy);
}

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// The record's link after `previous`; `subtle` is WebCrypto's SubtleCrypto.
export async function chainLink(previous, record, subtle) {
  const text = `${previous}${chainedText(record)}`;
  return hex(await subtle.digest('SHA-256', new TextEncoder().encode(text)));
}

// The receipt number printed for a record: the terminal's number from the
// back office and the record's sequence, six digits at least ("4-000123").
// Without a terminal number the sequence stands alone.
export function receiptNumberText(terminalId, sequence) {
  if (!Number.isInteger(sequence) || sequence <= 0) return null;
  const digits = String(sequence).padStart(6, '0');
  return terminalId === null || terminalId === undefined || terminalId === '' ? digits : `${terminalId}-${digits}`;
}
