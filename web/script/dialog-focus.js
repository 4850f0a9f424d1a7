// Every dialog and overlay of the page, as one directive: `x-dialog="flag"`
// on the dialog's outermost element.
//
// - The element is shown while `flag` is true and hidden (display: none)
//   otherwise; it is a modal dialog to assistive technology (role "dialog"
//   unless it names its own, such as "alertdialog", and aria-modal). Until
//   the directive has bound it, main.css keeps it hidden, except an element
//   marked `data-dialog-shown-at-start` (the sign-in overlay, so the register
//   is never uncovered before the page has decided).
// - On open the focus goes to the first visible element marked
//   `data-dialog-initial`, else to the first control of the dialog, else to
//   the dialog itself.
// - Tab and Shift+Tab stay inside the topmost open dialog (focus-trap).
// - Escape, wherever the focus is, presses the topmost open dialog's
//   `data-dialog-cancel` control, unless the dialog is busy
//   (`aria-busy="true"`) or has no such control.
// - While any dialog is open, everything beside it (except live regions) and
//   every open dialog beneath the topmost one is inert.
// - On close the focus goes back to where it was before the dialog opened.
//   When that place sat in a dialog that has closed meanwhile (a dialog that
//   leads straight to the next one), the focus goes back to where that
//   dialog was opened from; when it cannot take the focus any more (a
//   disabled pay button), to the element marked `data-dialog-fallback`.
//
// `x-focus-when` (below) hands the focus to a step's first control as the
// step shows.
//
// Dialogs stack in document order: a later dialog paints above an earlier
// one on the same level, whichever opened first.

import { createFocusTrap } from 'focus-trap';

export function dialogFocus(Alpine) {
  const dialogs = new Map(); // element -> { open, trap, returnTo }
  let scheduled = false;
  let changed = [];
  const inertByUs = new Set();

  const isOpen = (el) => dialogs.get(el)?.open === true;
  const inClosedDialog = (node) => {
    for (const [el, state] of dialogs) if (!state.open && el.contains(node)) return el;
    return null;
  };

  // Where the focus goes back to: past dialogs that have closed, to where
  // the first of them was opened from.
  function resolveReturn(node) {
    const seen = new Set();
    let target = node;
    for (let dialog = target && inClosedDialog(target); dialog && !seen.has(dialog); dialog = inClosedDialog(target)) {
      seen.add(dialog);
      target = dialogs.get(dialog).returnTo;
    }
    return target;
  }

  function canFocus(node) {
    return Boolean(node?.isConnected && !node.disabled && !node.closest('[inert]') && node.getClientRects().length);
  }

  function restoreFocus(node, doc) {
    const target = resolveReturn(node);
    if (canFocus(target) && target !== doc.body) {
      target.focus();
      if (doc.activeElement === target) return;
    }
    const fallback = doc.querySelector('[data-dialog-fallback]');
    if (canFocus(fallback)) fallback.focus();
  }

  function initialFocus(el) {
    const marked = [...el.querySelectorAll('[data-dialog-initial]')].find(canFocus);
    return marked ?? undefined;
  }

  // Resolves once the element is drawn (giving up after ten seconds, when a
  // dialog shown and hidden again at once never was).
  function drawn(el) {
    const until = Date.now() + 10000;
    return new Promise((resolve) => {
      const check = () => (el.getClientRects().length > 0 || Date.now() > until ? resolve() : setTimeout(check, 16));
      check();
    });
  }

  // A dialog closed, or covered by another, before it was drawn is not
  // trapped any more.
  function activateWhenDrawn(el, state) {
    drawn(el).then(() => {
      if (isOpen(el) && openInOrder().at(-1) === el && !state.trap.active) state.trap.activate();
    });
  }

  function openInOrder() {
    return [...dialogs.keys()]
      .filter(isOpen)
      .sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  }

  function updateInert(top) {
    for (const node of inertByUs) node.inert = false;
    inertByUs.clear();
    if (!top) return;
    const makeInert = (node) => {
      if (node.inert) return;
      node.inert = true;
      inertByUs.add(node);
    };
    for (const [el, state] of dialogs) if (state.open && el !== top) makeInert(el);
    for (const node of top.parentElement?.children ?? []) {
      if (dialogs.has(node) || node.tagName === 'TEMPLATE' || node.hasAttribute('aria-live')) continue;
      makeInert(node);
    }
  }

  // Whether the focus was in one of the closed dialogs (or fell to the page
  // with them): a dialog closed before it took the focus leaves it alone.
  function focusLeftIn(closed, doc) {
    const active = doc.activeElement;
    return !active || active === doc.body || closed.some((el) => el.contains(active));
  }

  // All opens and closes of one update are settled together, once the
  // framework has shown and hidden the elements.
  function settle() {
    scheduled = false;
    const batch = changed;
    changed = [];
    const doc = batch[0]?.ownerDocument ?? document;
    const closed = batch.filter((el) => !isOpen(el));
    const opened = batch.filter(isOpen);

    for (const el of closed) dialogs.get(el).trap?.deactivate({ returnFocus: false });
    const stack = openInOrder();
    const top = stack.at(-1) ?? null;
    updateInert(top);

    for (const el of opened) {
      const state = dialogs.get(el);
      const active = doc.activeElement;
      state.returnTo = resolveReturn(
        active && active !== doc.body ? active : closed.map((c) => dialogs.get(c).returnTo)[0],
      );
    }
    // Only the topmost dialog traps; the ones beneath it are inert.
    for (const el of stack) {
      const state = dialogs.get(el);
      if (el !== top) {
        state.trap?.pause();
        continue;
      }
      state.trap ??= createFocusTrap(el, {
        initialFocus: () => initialFocus(el),
        fallbackFocus: el,
        delayInitialFocus: false,
        escapeDeactivates: false,
        allowOutsideClick: true,
        returnFocusOnDeactivate: false,
      });
      if (state.trap.active) state.trap.unpause();
      else activateWhenDrawn(el, state);
    }
    if (opened.length === 0 && closed.length > 0) {
      if (top) {
        if (!top.contains(doc.activeElement)) (initialFocus(top) ?? top).focus();
      } else if (focusLeftIn(closed, doc)) {
        restoreFocus(dialogs.get(closed[0]).returnTo, doc);
      }
    }
  }

  // The framework shows an element a task after its flag turned true (so a
  // click that opened it cannot count as a click outside it): the settling
  // waits one task more, until every dialog of the update is drawn.
  function schedule(el) {
    if (!changed.includes(el)) changed.push(el);
    if (scheduled) return;
    scheduled = true;
    Alpine.nextTick(() => setTimeout(settle));
  }

  // Hidden at once; shown a frame later, as the framework's x-show does, so
  // the click that opened a dialog cannot count as a click outside it. The
  // first call (at start-up) shows or hides at once.
  const showing = new WeakMap(); // element -> the pending show's cancel
  function showOrHide(el, shown) {
    showing.get(el)?.();
    showing.delete(el);
    const bound = el.hasAttribute('data-dialog-bound');
    el.setAttribute('data-dialog-bound', '');
    if (!shown) {
      el.style.setProperty('display', 'none');
      return;
    }
    if (!bound) {
      el.style.removeProperty('display');
      return;
    }
    const win = el.ownerDocument.defaultView;
    const show = () => {
      showing.delete(el);
      el.style.removeProperty('display');
    };
    if (el.ownerDocument.visibilityState === 'visible') {
      const frame = win.requestAnimationFrame(show);
      showing.set(el, () => win.cancelAnimationFrame(frame));
    } else {
      const timer = win.setTimeout(show);
      showing.set(el, () => win.clearTimeout(timer));
    }
  }

  // `x-focus-when="condition"`: the element takes the focus each time the
  // condition turns true, as soon as it is drawn and enabled (an element
  // x-show reveals is drawn a frame later), unless the condition has turned
  // false again meanwhile. A dialog's steps use it for their first control.
  Alpine.directive('focus-when', (el, { expression }, { effect, evaluateLater }) => {
    const wanted = evaluateLater(expression);
    let was = false;
    let attempt = 0;
    effect(() =>
      wanted((value) => {
        const now = Boolean(value);
        attempt += 1;
        if (now && !was) {
          const mine = attempt;
          const until = Date.now() + 2000;
          const tryFocus = () => {
            if (mine !== attempt) return;
            if (canFocus(el)) el.focus();
            else if (Date.now() < until) setTimeout(tryFocus, 16);
          };
          setTimeout(tryFocus);
        }
        was = now;
      }),
    );
  });

  Alpine.directive('dialog', (el, { expression }, { effect, evaluateLater, cleanup }) => {
    const isShown = evaluateLater(expression);
    if (!el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
    if (!el.hasAttribute('role')) el.setAttribute('role', 'dialog');
    el.setAttribute('aria-modal', 'true');
    dialogs.set(el, { open: false, trap: null, returnTo: null });

    const onKey = (event) => {
      if (event.key !== 'Escape' || event.defaultPrevented || !isOpen(el) || openInOrder().at(-1) !== el) return;
      if (el.getAttribute('aria-busy') === 'true') return;
      const cancel = [...el.querySelectorAll('[data-dialog-cancel]')].find(canFocus);
      if (!cancel) return;
      event.preventDefault();
      cancel.click();
    };
    // On the document, so an Escape pressed before the focus has moved in
    // (the dialog settles a task after it opens) still closes it.
    const doc = el.ownerDocument;
    doc.addEventListener('keydown', onKey);

    effect(() =>
      isShown((value) => {
        showOrHide(el, Boolean(value));
        const state = dialogs.get(el);
        if (!state || state.open === Boolean(value)) return;
        state.open = Boolean(value);
        schedule(el);
      }),
    );

    cleanup(() => {
      doc.removeEventListener('keydown', onKey);
      dialogs.get(el)?.trap?.deactivate({ returnFocus: false });
      dialogs.delete(el);
    });
  });
}
