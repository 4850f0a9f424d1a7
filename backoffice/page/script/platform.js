// The browser behind the owner's page, as the narrow capabilities its
// modules take: fetch, the clock, timers, the location's hash, saving a
// file, printing and moving the focus.

export function browserPlatform(win) {
  return {
    fetch: (...args) => win.fetch(...args),
    now: () => win.Date.now(),
    setInterval: (fn, ms) => win.setInterval(fn, ms),
    clearInterval: (id) => win.clearInterval(id),
    setTimeout: (fn, ms) => win.setTimeout(fn, ms),
    clearTimeout: (id) => win.clearTimeout(id),
    location: {
      get hash() {
        return win.location.hash;
      },
      set hash(value) {
        win.location.hash = value;
      },
      onChange(fn) {
        win.addEventListener('hashchange', fn);
      },
    },
    // Hands a downloaded file to the browser as a download.
    saveFile(blob, name) {
      const doc = win.document;
      const url = win.URL.createObjectURL(blob);
      const link = doc.createElement('a');
      link.href = url;
      link.download = name;
      link.hidden = true;
      doc.body.append(link);
      link.click();
      link.remove();
      win.setTimeout(() => win.URL.revokeObjectURL(url), 60_000);
    },
    print: () => win.print(),
    // The focus to an element by id, once it is drawn.
    focus(id) {
      win.requestAnimationFrame(() => win.document.getElementById(id)?.focus());
    },
  };
}
