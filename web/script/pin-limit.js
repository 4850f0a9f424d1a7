// The limit on offline PIN guesses. Without the server the terminal checks a
// PIN against its stored verifier, and a 4-digit PIN has only 10,000 values:
// after 5 wrong PINs the pad is refused for 60 s, the wait doubling with each
// further wrong PIN up to 15 minutes. The count and the end of the lock are
// kept in local storage, so a restart does not reset them; a correct PIN
// clears them.

import { readRecord } from './storage.js';

export const PIN_LIMIT_KEY = 'pos_pin_limit';
export const PIN_FREE_TRIES = 5;
export const PIN_FIRST_LOCK_MS = 60_000;
export const PIN_LONGEST_LOCK_MS = 15 * 60_000;

// How long the pad is refused after the given number of wrong PINs in a row.
export function pinLockDuration(failures) {
  if (!(failures >= PIN_FREE_TRIES)) return 0;
  return Math.min(PIN_LONGEST_LOCK_MS, PIN_FIRST_LOCK_MS * 2 ** (failures - PIN_FREE_TRIES));
}

// "1:00", "14:59": the wait as the pad shows it, rounded up to the second.
export function pinWaitText(ms) {
  const seconds = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export function createPinLimit({ storage, now }) {
  // The record storage refused to take, so the count holds at least for
  // this run of the page.
  let unstored = null;
  const read = () => {
    const stored = unstored ?? readRecord(storage, PIN_LIMIT_KEY, null);
    const failures = Number.isInteger(stored?.failures) && stored.failures > 0 ? stored.failures : 0;
    const lockedUntil = Number.isFinite(stored?.locked_until) ? stored.locked_until : 0;
    return { failures, lockedUntil };
  };

  const write = (record) => {
    try {
      storage.setItem(PIN_LIMIT_KEY, JSON.stringify(record));
      unstored = null;
    } catch {
      unstored = record;
    }
  };

  return {
    // Milliseconds the pad stays refused; 0 when it is not. A stored end
    // further off than the count allows (the clock was set back) is brought
    // back to a full lock from now, so the lock can neither vanish nor last
    // for ever.
    lockedFor() {
      const { failures, lockedUntil } = read();
      const lock = pinLockDuration(failures);
      const left = lockedUntil - now();
      if (left <= lock) return Math.max(0, left);
      write({ failures, locked_until: now() + lock });
      return lock;
    },

    // Counts a wrong PIN; returns how long the pad is now refused.
    recordFailure() {
      const failures = read().failures + 1;
      const lock = pinLockDuration(failures);
      write({ failures, locked_until: lock > 0 ? now() + lock : 0 });
      return lock;
    },

    clear() {
      unstored = null;
      try {
        storage.removeItem(PIN_LIMIT_KEY);
      } catch {
        // Nothing stored to clear.
      }
    },
  };
}
