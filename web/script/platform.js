// What the page takes from its host. Logic modules receive this object (or a
// fake of it in tests) and never reach for browser globals themselves.
export function browserPlatform(win = globalThis.window) {
  return {
    storage: win.localStorage,
    fetch: (...args) => win.fetch(...args),
    setTimeout: (fn, ms) => win.setTimeout(fn, ms),
    clearTimeout: (id) => win.clearTimeout(id),
    now: () => Date.now(),
    randomUUID: () => win.crypto.randomUUID(),
    crypto: win.crypto,
    isOnline: () => win.navigator.onLine,
    addEventListener: (type, fn) => win.addEventListener(type, fn),
    document: win.document,
    navigator: win.navigator,
    AudioContext: win.AudioContext || win.webkitAudioContext || null,
    print: () => win.print(),
    indexedDB: win.indexedDB ?? null,
    window: win,
    // Sign-in: the shell's bridge object (absent in an ordinary browser) and
    // what the pairing form's camera needs.
    shell: win.__TARVIK__ ?? null,
    mediaDevices: win.navigator.mediaDevices ?? null,
    createCanvas: () => win.document.createElement('canvas'),
    decodeQr: (rgba, width, height) => (typeof win.jsQR === 'function' ? win.jsQR(rgba, width, height) : null),
  };
}
