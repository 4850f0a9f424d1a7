// Reading values kept in local storage. A value that is missing or does not
// parse yields the caller's fallback: start-up never fails on stored data.

// Where earlier releases kept the catalogue cache (it lives in IndexedDB now,
// catalogue-cache.js); start-up moves a value still found here. It is the one
// stored value the page can fetch again.
export const CATALOGUE_CACHE_KEY = 'products';

export function readText(storage, key) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function readJson(storage, key, fallback) {
  const text = readText(storage, key);
  if (text === null || text === '') return fallback;
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

export function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A stored record (staff, store, branch, shift figures): a JSON object, or
// the fallback when the value is missing, unparsable or not an object.
export function readRecord(storage, key, fallback) {
  const value = readJson(storage, key, fallback);
  return isRecord(value) ? value : fallback;
}

// A stored list: a JSON array, or the fallback otherwise.
export function readList(storage, key, fallback) {
  const value = readJson(storage, key, fallback);
  return Array.isArray(value) ? value : fallback;
}

// Writes text to storage. When storage refuses it, an older catalogue cache
// still held there (which can be fetched again, and stays in memory) makes
// room once. True when the text was stored.
export function storeText(storage, key, text) {
  try {
    storage.setItem(key, text);
    return true;
  } catch {
    if (readText(storage, CATALOGUE_CACHE_KEY) === null) return false;
    try {
      storage.removeItem(CATALOGUE_CACHE_KEY);
      storage.setItem(key, text);
      return true;
    } catch {
      return false;
    }
  }
}

// A value as JSON text of ASCII characters only: every other character is
// written as a \u escape, which JSON.parse reads back unchanged. Web views
// count stored text that holds any character above U+00FF at two bytes per
// character against the storage quota, so a single emoji in a product or
// customer name would double the cost of the whole catalogue or queue; text
// that went through the decoder below holds ASCII only and is kept at one
// byte per character.
export function storableJson(value) {
  const text = JSON.stringify(value);
  const escaped = escapeNonAscii(utf8Encoder.encode(text));
  return escaped ? utf8Decoder.decode(escaped) : text;
}

const utf8Encoder = new TextEncoder();
const utf8Decoder = new TextDecoder();
const HEX_DIGITS = Array.from('0123456789abcdef', (c) => c.charCodeAt(0));

// UTF-8 bytes with each multi-byte sequence replaced by the \u escapes of
// its UTF-16 code units; null when there is nothing to escape. The input
// comes from JSON.stringify, which escapes lone surrogates itself.
function escapeNonAscii(bytes) {
  let size = 0;
  for (let i = 0; i < bytes.length;) {
    const lead = bytes[i];
    if (lead < 0x80) {
      size += 1;
      i += 1;
    } else if (lead >= 0xf0) {
      size += 12;
      i += 4;
    } else {
      size += 6;
      i += lead >= 0xe0 ? 3 : 2;
    }
  }
  if (size === bytes.length) return null;
  const out = new Uint8Array(size);
  let o = 0;
  const escape = (unit) => {
    out[o++] = 0x5c; // backslash
    out[o++] = 0x75; // u
    for (let shift = 12; shift >= 0; shift -= 4) out[o++] = HEX_DIGITS[(unit >> shift) & 15];
  };
  for (let i = 0; i < bytes.length;) {
    const lead = bytes[i];
    if (lead < 0x80) {
      out[o++] = lead;
      i += 1;
      continue;
    }
    let point;
    if (lead >= 0xf0) {
      point =
        ((lead & 0x07) << 18) | ((bytes[i + 1] & 0x3f) << 12) | ((bytes[i + 2] & 0x3f) << 6) | (bytes[i + 3] & 0x3f);
      i += 4;
    } else if (lead >= 0xe0) {
      point = ((lead & 0x0f) << 12) | ((bytes[i + 1] & 0x3f) << 6) | (bytes[i + 2] & 0x3f);
      i += 3;
    } else {
      point = ((lead & 0x1f) << 6) | (bytes[i + 1] & 0x3f);
      i += 2;
    }
    if (point > 0xffff) {
      point -= 0x10000;
      escape(0xd800 + (point >> 10));
      escape(0xdc00 + (point & 0x3ff));
    } else {
      escape(point);
    }
  }
  return out;
}
