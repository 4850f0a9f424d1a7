// Small stand-ins for what the page takes from its host, for node --test.
import { webcrypto } from 'node:crypto';

export class FakeStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }

  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }

  setItem(key, value) {
    this.map.set(key, String(value));
  }

  removeItem(key) {
    this.map.delete(key);
  }

  clear() {
    this.map.clear();
  }

  has(key) {
    return this.map.has(key);
  }

  json(key) {
    return JSON.parse(this.map.get(key));
  }
}

// A manual clock: timers fire only when the test advances time.
export class FakeTimers {
  constructor(start = Date.UTC(2026, 0, 1, 9, 30)) {
    this.time = start;
    this.nextId = 1;
    this.timers = new Map();
    this.setTimeout = (fn, ms = 0) => {
      const id = this.nextId++;
      this.timers.set(id, { fn, at: this.time + ms });
      return id;
    };
    this.clearTimeout = (id) => {
      this.timers.delete(id);
    };
    this.now = () => this.time;
  }

  get pending() {
    return this.timers.size;
  }

  // Moves the clock forward, firing due timers in time order.
  advance(ms) {
    const end = this.time + ms;
    for (;;) {
      let next = null;
      for (const [id, timer] of this.timers) {
        if (timer.at <= end && (next === null || timer.at < next[1].at)) next = [id, timer];
      }
      if (!next) break;
      this.timers.delete(next[0]);
      this.time = next[1].at;
      next[1].fn();
    }
    this.time = end;
  }
}

// A response as the transport hands it over. `body` may be an object (sent
// as JSON), a string (sent as is; empty or non-JSON fails to parse), or a
// promise (a body still arriving).
export function response(status, body = '') {
  return {
    status,
    ok: status >= 200 && status <= 299,
    json: async () => {
      const content = await body;
      if (typeof content === 'string') return JSON.parse(content);
      return JSON.parse(JSON.stringify(content));
    },
  };
}

// A transport that records every call and answers through `handler`
// (url, init) => response | Promise<response> | throws.
export function fakeFetch(handler = () => response(200, {})) {
  const calls = [];
  const fetch = async (url, init = {}) => {
    calls.push({ url, init, body: init.body === undefined ? undefined : JSON.parse(init.body) });
    return handler(url, init);
  };
  fetch.calls = calls;
  return fetch;
}

// A transport that never answers but honours the abort signal.
export function hangingFetch() {
  return fakeFetch(
    (url, init) =>
      new Promise((_, reject) => {
        init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      }),
  );
}

export class FakeWindowEvents {
  constructor() {
    this.listeners = [];
    this.addEventListener = (type, fn) => {
      this.listeners.push({ type, fn });
    };
  }

  // Calls the listeners of `type` in the order they were added and waits for
  // any promises they return.
  async dispatch(type, event = {}) {
    const results = this.listeners.filter((l) => l.type === type).map((l) => l.fn(event));
    await Promise.all(results);
  }

  count(type) {
    return this.listeners.filter((l) => l.type === type).length;
  }
}

export function keyEvent(key, extra = {}) {
  return {
    key,
    ctrlKey: false,
    defaultPrevented: false,
    preventDefault() {
      this.defaultPrevented = true;
    },
    ...extra,
  };
}

// Audio contexts that record what was scheduled on them.
export function fakeAudio() {
  const contexts = [];
  class Param {
    constructor() {
      this.events = [];
    }
    setValueAtTime(value, at) {
      this.events.push(['step', value, at]);
    }
    exponentialRampToValueAtTime(value, at) {
      this.events.push(['ramp', value, at]);
    }
  }
  class FakeAudioContext {
    constructor() {
      this.currentTime = 3;
      this.destination = { node: 'destination' };
      this.closed = false;
      this.nodes = [];
      contexts.push(this);
    }
    createOscillator() {
      const osc = {
        type: 'sine',
        frequency: new Param(),
        connect: (to) => {
          osc.to = to;
        },
        start: (at) => {
          osc.startAt = at;
        },
        stop: (at) => {
          osc.stopAt = at;
        },
      };
      this.oscillator = osc;
      return osc;
    }
    createGain() {
      const gain = {
        gain: new Param(),
        connect: (to) => {
          gain.to = to;
        },
      };
      this.gain = gain;
      return gain;
    }
    close() {
      this.closed = true;
      return Promise.resolve();
    }
  }
  return { AudioContext: FakeAudioContext, contexts };
}

export function fakeDocument(ids = {}) {
  const classes = new Set(['h-full', 'dark']);
  return {
    documentElement: {
      classList: {
        add: (c) => classes.add(c),
        remove: (c) => classes.delete(c),
        contains: (c) => classes.has(c),
      },
    },
    getElementById: (id) => ids[id] ?? null,
    classes,
  };
}

// A whole platform of fakes; any part can be replaced through `overrides`.
export function fakePlatform({ storage = {}, online = true, fetch, ...overrides } = {}) {
  const timers = new FakeTimers();
  const events = new FakeWindowEvents();
  const audio = fakeAudio();
  const platform = {
    storage: storage instanceof FakeStorage ? storage : new FakeStorage(storage),
    fetch: fetch ?? fakeFetch(),
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
    now: timers.now,
    randomUUID: () => webcrypto.randomUUID(),
    crypto: webcrypto,
    isOnline: () => platform.online,
    online,
    addEventListener: events.addEventListener,
    document: fakeDocument(),
    AudioContext: audio.AudioContext,
    timers,
    events,
    audio,
    ...overrides,
  };
  // The document's narrow capabilities, over whichever fake document is used.
  platform.setRootClass ??= (name, present) => {
    const classes = platform.document?.documentElement?.classList;
    if (present) classes?.add(name);
    else classes?.remove(name);
  };
  platform.focusElement ??= (id) => platform.document?.getElementById(id)?.focus();
  return platform;
}
