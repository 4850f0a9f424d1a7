// When the queue tries again by itself. While sales wait on the terminal a
// pass runs every 30 s; each pass that delivers nothing doubles the wait, up
// to 5 minutes, and any delivery, a new sale or the network coming back
// returns it to 30 s. Sales the server refused are tried again too, but they
// alone never keep the timer faster than the longest wait: sending them
// again every 30 s would only load a server that has already said no.

export const RETRY_FIRST_MS = 30_000;
export const RETRY_LONGEST_MS = 5 * 60_000;

// The wait before the next automatic pass, after a pass that ended with
// `summary` ({ delivered, waiting, refused }) and followed a wait of
// `previousMs`. Null when nothing is left to deliver.
export function nextRetryDelay(previousMs, { delivered = 0, waiting = 0, refused = 0 } = {}) {
  if (waiting + refused === 0) return null;
  if (waiting === 0) return RETRY_LONGEST_MS;
  if (delivered > 0) return RETRY_FIRST_MS;
  return Math.min(RETRY_LONGEST_MS, Math.max(RETRY_FIRST_MS, previousMs) * 2);
}

// One timer over the platform's clock that calls `run` when the wait is
// over. `run` starts a pass; the pass reports back through `afterPass`.
export function createRetryTimer({ setTimeout, clearTimeout, run }) {
  let timer = null;
  let delay = RETRY_FIRST_MS;

  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const arm = () => {
    stop();
    timer = setTimeout(() => {
      timer = null;
      run();
    }, delay);
  };

  return {
    get delay() {
      return delay;
    },
    get armed() {
      return timer !== null;
    },
    // A new sale, a delivery or the network back: the shortest wait again.
    reset() {
      delay = RETRY_FIRST_MS;
      arm();
    },
    // The same wait once more (a pass that could not run).
    again() {
      arm();
    },
    afterPass(summary) {
      const next = nextRetryDelay(delay, summary);
      if (next === null) {
        delay = RETRY_FIRST_MS;
        stop();
        return;
      }
      delay = next;
      arm();
    },
    stop,
  };
}
