// The register by keyboard: F2 and F9, basket shortcuts, quantities of the focused
// basket line, Enter in the payment dialog, and the names that assistive
// technology reads for the product tiles and the PIN boxes.
//
// Markup:
// - the root element: `@keydown.window="basketShortcut($event)"`
//   (Alt+1 to Alt+9: the basket at that position; Alt+N: a new basket);
// - each basket line: `@keydown="lineKey($event, index, packs)"` (+ and -);
// - the payment dialog: `@keydown.enter="payOnEnter($event)"` and
//   `@keydown.window="paymentKey($event)"` (Alt+1 cash, Alt+2 card, Alt+3 QR,
//   wherever the focus is while the dialog is open);
// - a product tile: `:aria-label="tileLabel(product)"`;
// - the PIN boxes' status line: `x-text="pinStatusText"`.

import { PIN_LENGTH } from './sign-in.js';
import { isMeasured, tilePriceText } from './units.js';

// Every flag that shows a dialog or an overlay above the register.
export const DIALOG_FLAGS = Object.freeze([
  'showCheckoutModal',
  'showSuccess',
  'showReceiptModal',
  'showSyncConfirmationModal',
  'pending_sales_modal',
  'showShiftModal',
  'showLogoutModal',
  'showDevicesModal',
  'showQuantityModal',
]);

// The basket a shortcut asks for: { basket: position from 0 } for Alt+1 to
// Alt+9, { create: true } for Alt+N, null for any other key. The key's
// position on the keyboard counts too, so layouts whose Alt+digit types
// another character still work.
export function basketShortcutOf(event) {
  if (!event?.altKey || event.ctrlKey || event.metaKey) return null;
  const digit = /^[1-9]$/.test(event.key) ? event.key : /^(?:Digit|Numpad)([1-9])$/.exec(event.code ?? '')?.[1];
  if (digit) return { basket: Number(digit) - 1 };
  if (String(event.key).toLowerCase() === 'n' || event.code === 'KeyN') return { create: true };
  return null;
}

export const PAYMENT_KEYS = Object.freeze({ 1: 'cash', 2: 'card', 3: 'qr' });

// The payment method an Alt+digit asks for inside the payment dialog, or
// null. As with the basket keys, the key's position counts too.
export function paymentMethodOf(event) {
  if (!event?.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
  const digit = /^[1-3]$/.test(event.key) ? event.key : /^(?:Digit|Numpad)([1-3])$/.exec(event.code ?? '')?.[1];
  return digit ? PAYMENT_KEYS[digit] : null;
}

// +1 or -1 for the quantity keys (main keyboard or keypad), else 0.
export function quantityStepOf(event) {
  if (event?.altKey || event?.ctrlKey || event?.metaKey) return 0;
  if (event?.key === '+') return 1;
  if (event?.key === '-') return -1;
  return 0;
}

function typingTarget(target) {
  const tag = String(target?.tagName ?? '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || Boolean(target?.isContentEditable);
}

export function registerKeysPart(platform) {
  return {
    start() {
      platform.addEventListener?.('keydown', (event) => this.handleShortcut(event));
    },

    // F2 focuses the code field; F9 or Ctrl+Enter opens checkout for a
    // non-empty basket on a signed-in terminal. Other keys pass through.
    handleShortcut(event) {
      if (event.key === 'F2') {
        event.preventDefault();
        platform.focusElement?.('barcode-input');
        return;
      }
      if (event.key === 'F9' || (event.key === 'Enter' && event.ctrlKey)) {
        event.preventDefault();
        if (this.cart?.length > 0 && this.isAuthenticated) this.openCheckout();
      }
    },

    // Named one by one (not looked up from DIALOG_FLAGS) so the contract
    // check between parts sees each flag this part reads.
    get dialogOpen() {
      return [
        this.showCheckoutModal,
        this.showSuccess,
        this.showReceiptModal,
        this.showSyncConfirmationModal,
        this.pending_sales_modal,
        this.showShiftModal,
        this.showLogoutModal,
        this.showDevicesModal,
        this.showQuantityModal,
      ].some((open) => open === true);
    },

    // Only on the register itself: never under a dialog or the sign-in overlay.
    get registerHasKeys() {
      return this.isAuthenticated && !this.is_locked && !this.dialogOpen;
    },

    basketShortcut(event) {
      const shortcut = basketShortcutOf(event);
      if (!shortcut || !this.registerHasKeys) return;
      event.preventDefault?.();
      if (shortcut.create) this.create_cart();
      else if (this.carts[shortcut.basket]) this.switch_cart(shortcut.basket);
    },

    lineKey(event, index, packs) {
      const step = quantityStepOf(event);
      if (step === 0 || typingTarget(event.target) || !this.registerHasKeys) return;
      event.preventDefault?.();
      const line = this.cart[index];
      // A weighed line changes through its quantity field, not by whole units.
      if (!line || isMeasured(line) || (step < 0 && this.lineMinusDisabled(line, packs))) return;
      this.updateQuantity(index, step);
    },

    // Enter in the cash field pays, unless it is pressing one of the
    // dialog's buttons. A card or QR sale is paid only from its Confirm
    // button: an Enter typed anywhere else (a field left from cash, a code
    // reader's burst) books nothing.
    payOnEnter(event) {
      if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
      if (event.target?.closest?.('button')) return;
      event.preventDefault?.();
      if (this.selectedPayment !== 'cash') return;
      this.processCheckout();
    },

    paymentKey(event) {
      const method = paymentMethodOf(event);
      if (!method || !this.showCheckoutModal || this.isProcessing) return;
      event.preventDefault?.();
      this.selectedPayment = method;
    },

    // The tile's visible text in reading order: name, category, subtitle,
    // code, price as the tile prints it, stock.
    tileLabel(product) {
      const price = product?.sale_price ?? '';
      const parts = [
        product?.name,
        product?.category,
        product?.sub_title,
        product?.uuid,
        price === '' ? '' : tilePriceText(product, this.config?.currency),
        this.stockLabel(product),
      ];
      return parts.filter((part) => part !== undefined && part !== null && part !== '').join(', ');
    },

    get pinStatusText() {
      return `${String(this.pinEntry ?? '').length} of ${PIN_LENGTH} digits entered`;
    },
  };
}
