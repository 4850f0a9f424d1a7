// The keyboard-like code reader: a reader types a code wherever the focus
// is, much faster than a person, and ends it with Enter (reader-burst.js
// tells the two apart). Its code goes to the code lookup (scanner.js), but
// only on the register itself: while a dialog is open, or with the focus in
// one, keys are the person's however fast they come (an amount typed quickly
// into the cash field stays there).

import { READER_BURST, readerBurstDetector } from './reader-burst.js';

function isTextField(element) {
  const tag = element?.tagName;
  return (tag === 'INPUT' || tag === 'TEXTAREA') && typeof element.value === 'string';
}

function insidePinPad(element) {
  return typeof element?.closest === 'function' && element.closest('[data-pin-pad]') !== null;
}

function insideDialog(element) {
  return typeof element?.closest === 'function' && element.closest('[role="dialog"], [role="alertdialog"]') !== null;
}

export function codeReaderPart(platform) {
  const reader = readerBurstDetector(READER_BURST);
  let readerField = null;

  return {
    // A reader's burst goes to the code lookup wherever the focus is on the
    // register, except the PIN pad and the code field (whose own Enter looks
    // the code up).
    // Characters the burst left in a text field are taken out again.
    start() {
      this.watchReaderBursts();
    },

    watchReaderBursts() {
      platform.addEventListener?.('keydown', (event) => this.readerKey(event), true);
    },

    readerKey(event) {
      const target = event.target;
      const register = this.isAuthenticated && !this.dialogOpen && !insideDialog(target);
      if (!register || insidePinPad(target) || target?.id === 'barcode-input') {
        reader.reset();
        readerField = null;
        return;
      }
      const { started, code } = reader.key(event);
      if (started) readerField = isTextField(target) ? { element: target, value: target.value } : null;
      if (code === null) return;
      event.preventDefault?.();
      event.stopPropagation?.();
      if (readerField?.element === target && target.value !== readerField.value) {
        target.value = readerField.value;
        target.dispatchEvent?.(new Event('input', { bubbles: true }));
      }
      readerField = null;
      this.manualBarcode = code;
      this.scanBarcode();
    },
  };
}
