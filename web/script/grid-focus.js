// One tab stop for a grid of controls (roving focus), as one directive:
// `x-grid-focus` on the grid element, whose element children are the items.
// Exactly one item is in the tab order (the last one focused, else the
// first); the arrow keys move by one item left and right and by one row (the
// grid's column count) up and down, Home and End jump to the first and last
// item. The items themselves are buttons, so Enter and Space press them as a
// click does.
//
// `x-grid-focus="'#field'"` also lets Arrow Down in that field (a search
// field above the grid) move to the grid's first item.

// The item to move to from `index` for `key`, among `count` items laid out
// in `columns` columns; `index` itself when the key moves nowhere, null when
// the key is not a grid key.
export function gridStep(key, index, count, columns) {
  if (count <= 0) return null;
  const last = count - 1;
  const width = Math.max(1, Math.floor(columns) || 1);
  const from = Math.min(Math.max(index, 0), last);
  switch (key) {
    case 'ArrowRight':
      return Math.min(from + 1, last);
    case 'ArrowLeft':
      return Math.max(from - 1, 0);
    case 'ArrowDown':
      return from + width <= last ? from + width : from;
    case 'ArrowUp':
      return from - width >= 0 ? from - width : from;
    case 'Home':
      return 0;
    case 'End':
      return last;
    default:
      return null;
  }
}

// The number of columns a CSS grid lays its items out in.
export function gridColumns(template) {
  const tracks = String(template ?? '')
    .trim()
    .split(/\s+(?![^(]*\))/)
    .filter((track) => track !== '' && track !== 'none');
  return Math.max(1, tracks.length);
}

export function gridFocus(Alpine) {
  Alpine.directive('grid-focus', (el, { expression }, { evaluate, cleanup }) => {
    const items = () => [...el.children].filter((child) => child.tagName !== 'TEMPLATE');
    let current = null;

    // Keeps exactly one item tabbable: the current one while it is drawn.
    const settle = () => {
      const list = items();
      if (!list.includes(current)) current = list[0] ?? null;
      for (const item of list) item.tabIndex = item === current ? 0 : -1;
    };
    const focusItem = (item) => {
      if (!item) return;
      current = item;
      settle();
      item.focus();
    };

    const onKey = (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      const list = items();
      const index = list.indexOf(event.target);
      if (index < 0) return;
      const columns = gridColumns(getComputedStyle(el).gridTemplateColumns);
      const next = gridStep(event.key, index, list.length, columns);
      if (next === null) return;
      event.preventDefault();
      focusItem(list[next]);
    };
    const onFocus = (event) => {
      const item = items().find((child) => child === event.target);
      if (item && item !== current) {
        current = item;
        settle();
      }
    };
    const observer = new MutationObserver(settle);

    el.addEventListener('keydown', onKey);
    el.addEventListener('focusin', onFocus);
    observer.observe(el, { childList: true });
    settle();

    const entry = expression ? el.ownerDocument.querySelector(evaluate(expression)) : null;
    const onEntryKey = (event) => {
      if (event.key !== 'ArrowDown' || event.altKey || event.ctrlKey || event.metaKey) return;
      const first = items()[0];
      if (!first) return;
      event.preventDefault();
      focusItem(first);
    };
    entry?.addEventListener('keydown', onEntryKey);

    cleanup(() => {
      observer.disconnect();
      el.removeEventListener('keydown', onKey);
      el.removeEventListener('focusin', onFocus);
      entry?.removeEventListener('keydown', onEntryKey);
    });
  });
}
