// The browser behind the owner's page, as the narrow capabilities its
// modules take: fetch, the clock, timers, the location's hash, a file's
// address for its Save link, printing and moving the focus.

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
    // A downloaded file as an address a "Save" link can point at (saving
    // from the owner's own click: a browser holds back a second download
    // that a script starts by itself); forget it when done.
    fileUrl: (blob) => win.URL.createObjectURL(blob),
    forgetFileUrl: (url) => win.URL.revokeObjectURL(url),
    print: () => win.print(),
    // The focus to an element by id, once it is drawn (a screen shows a
    // frame or two after its flag turns); given up after a second.
    focus(id) {
      let frames = 60;
      const attempt = () => {
        const element = win.document.getElementById(id);
        if (element && element.getClientRects().length > 0) element.focus();
        else if ((frames -= 1) > 0) win.requestAnimationFrame(attempt);
      };
      win.requestAnimationFrame(attempt);
    },
  };
}
