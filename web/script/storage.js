// Reading values kept in local storage. A value that is missing or does not
// parse yields the caller's fallback: start-up never fails on stored data.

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
