// What the page takes from its host. Logic modules receive this object (or a
// fake of it in tests) and never reach for browser globals themselves: each
// entry is one narrow capability, and no part is handed the document, the
// navigator or the window.
// `decodeQr` is the QR decoder; `loadBarcodeDetector` resolves to a barcode
// detector class for engines without their own.
export function browserPlatform(win = globalThis.window, { decodeQr = null, loadBarcodeDetector = null } = {}) {
  return {
    storage: win.localStorage,
    fetch: (...args) => win.fetch(...args),
    setTimeout: (fn, ms) => win.setTimeout(fn, ms),
    clearTimeout: (id) => win.clearTimeout(id),
    now: () => Date.now(),
    randomUUID: () => win.crypto.randomUUID(),
    crypto: win.crypto,
    isOnline: () => win.navigator.onLine,
    addEventListener: (type, fn, options) => win.addEventListener(type, fn, options),
    // A class of the page's root element on or off (the theme).
    setRootClass: (name, present) => win.document.documentElement.classList.toggle(name, present),
    // Moves the focus to the element with that id, when there is one.
    focusElement: (id) => win.document.getElementById(id)?.focus(),
    AudioContext: win.AudioContext || win.webkitAudioContext || null,
    print: () => win.print(),
    indexedDB: win.indexedDB ?? null,
    // An IntersectionObserver, where the engine has one.
    observeIntersection: (callback, options) =>
      typeof win.IntersectionObserver === 'function' ? new win.IntersectionObserver(callback, options) : null,
    // The shell's bridge object (absent in an ordinary browser).
    shell: win.__TARVIK__ ?? null,
    camera: cameraPlatform(win, { decodeQr, loadBarcodeDetector }),
  };
}

// What the code scanner needs of the engine, and nothing more.
function cameraPlatform(win, { decodeQr, loadBarcodeDetector }) {
  const doc = win.document;
  return {
    mediaDevices: win.navigator.mediaDevices ?? null,
    preview: (id) => doc.getElementById(id),
    createCanvas: (width, height) => {
      const canvas = doc.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      return canvas;
    },
    decodeQr,
    barcodeDetector: async () => {
      if (typeof win.BarcodeDetector === 'function') return win.BarcodeDetector;
      return loadBarcodeDetector ? loadBarcodeDetector() : null;
    },
    onPageHide: (fn) => {
      win.addEventListener('pagehide', fn);
      doc.addEventListener('visibilitychange', () => {
        if (doc.visibilityState === 'hidden') fn();
      });
    },
  };
}
