// Customer baskets: several open at once, one active. The screens bind to
// working copies of the active basket (`cart` is the basket's own line
// list; the customer fields, `orderDiscount` and `scannedLabels` are copied
// in by `sync_current_cart_state`). Units put into a basket are reserved in
// the catalogue (catalogue.js), per basket.
//
// Sidebar helpers for the markup:
// - `money(amount)`: currency symbol and two decimals.
// - `unitPriceText(line)`, `lineTotalText(line)`, `cartUnits`,
//   `basketTabLabel(basket, index)`.
// - Pack rows: each drawn line keeps its own counters,
//     x-data="{ packs: newPackCounters() }"
//   a pack button calls `pressPack(index, unit, +1 | -1, packs)`, the row
//   shows `packs.counts[unit.code] || 0`, and the line's own minus button is
//   `:disabled="lineMinusDisabled(item, packs)"`. Counters move only when the
//   change was applied. Key the drawn lines by basket and line
//   (`carts[activeCartIndex]?.id + ':' + item.id`) so they start from zero
//   again after a basket switch.

import { stockNumber, numericId } from './catalogue.js';
import {
  amount,
  discountPercent,
  lineAmount,
  lineGross,
  moneyText,
  orderDiscountLabel,
  saleFigures,
  taxLabel,
} from './money.js';
import { isMeasured, parseQuantity, quantityText, roundCents, roundQuantity, unitOf } from './units.js';

export { amount, lineAmount, lineGross };

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

function randomBase36(platform, length) {
  const bytes = new Uint8Array(length);
  if (typeof platform?.crypto?.getRandomValues === 'function') {
    platform.crypto.getRandomValues(bytes);
  } else {
    for (let i = 0; i < length; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  }
  return Array.from(bytes, (byte) => BASE36[byte % 36]).join('');
}

// An empty basket: "cart-<milliseconds>-<six base-36 characters>".
export function newBasket(platform) {
  const now = typeof platform?.now === 'function' ? platform.now() : Date.now();
  return {
    id: `cart-${now}-${randomBase36(platform, 6)}`,
    customer_name: '',
    customer_phone: '',
    customer_email: '',
    items: [],
    discount: 0,
    scannedLabels: [],
    checkoutLabels: [],
  };
}

function isEmptyText(value) {
  return value === undefined || value === null || value === '';
}

// The basket's figures, to the cent (money.js): subtotal is the sum of the
// line amounts (line discounts taken off), the order discount a percentage
// of it, tax on the rest.
export function basketFigures(lines, orderDiscount, taxRate) {
  return saleFigures(lines, orderDiscount, taxRate);
}

function sameProduct(a, b) {
  const left = numericId(a);
  return !Number.isNaN(left) && left === numericId(b);
}

export function basketsPart(platform) {
  return {
    carts: [],
    activeCartIndex: 0,
    cart: [],
    customer_name: '',
    customer_phone: '',
    customer_email: '',
    orderDiscount: 0,
    scannedLabels: [],
    // The code field's text and the cash tendered: cleared with the basket.
    manualBarcode: '',
    cashGiven: '',
    // Where a weighed or measured product tapped or scanned goes for its
    // quantity: handed in by weighing.js at start-up (its quantity dialog or
    // the scale); without it such a product is not taken.
    measuredProduct: null,

    get activeCartLabel() {
      const carts = Array.isArray(this.carts) ? this.carts : [];
      if (carts.length === 0) return 'Walk-in Customer';
      const basket = carts[this.activeCartIndex] ?? carts[0];
      return basket?.customer_name ? basket.customer_name : `Customer ${this.activeCartIndex + 1}`;
    },

    start() {
      this.startBaskets();
    },

    newBasket() {
      return newBasket(platform);
    },

    activeBasket() {
      return this.carts[this.activeCartIndex] ?? this.carts[0];
    },

    // Reservations are kept per basket; before the first basket exists they
    // are kept under the empty id.
    activeBasketId() {
      return this.activeBasket()?.id ?? '';
    },

    // Start-up: one empty basket, active, mirrored into the working copies.
    startBaskets() {
      this.carts = [this.newBasket()];
      this.activeCartIndex = 0;
      this.loadActiveBasket();
    },

    sync_current_cart_state() {
      const basket = this.activeBasket();
      if (!basket) return;
      basket.items = this.cart;
      basket.customer_name = this.customer_name ?? 'Guest';
      basket.customer_phone = this.customer_phone;
      basket.customer_email = this.customer_email;
      basket.discount = this.orderDiscount;
      basket.scannedLabels = this.scannedLabels ?? [];
    },

    loadActiveBasket() {
      const basket = this.activeBasket();
      if (!basket) return;
      if (!Array.isArray(basket.items)) basket.items = [];
      this.cart = basket.items;
      this.customer_name = basket.customer_name ?? '';
      this.customer_phone = basket.customer_phone ?? '';
      this.customer_email = basket.customer_email ?? '';
      this.orderDiscount = basket.discount ?? 0;
      this.scannedLabels = basket.scannedLabels ?? [];
    },

    create_cart() {
      this.sync_current_cart_state();
      this.carts.push(this.newBasket());
      this.activeCartIndex = this.carts.length - 1;
      this.loadActiveBasket();
      this.showToast('info', 'New Cart', 'Started a new customer basket.');
    },

    switch_cart(index) {
      if (index === this.activeCartIndex || !this.carts[index]) return;
      this.sync_current_cart_state();
      this.activeCartIndex = index;
      this.loadActiveBasket();
    },

    delete_cart(index) {
      if (this.carts.length <= 1) {
        this.showToast('warning', 'Cannot Delete', 'You must keep at least one cart.');
        return;
      }
      const basket = this.carts[index];
      if (!basket) return;
      const name = basket.customer_name || `Basket ${index + 1}`;
      this.releaseBasketStock(basket.id);
      this.carts.splice(index, 1);
      if (index === this.activeCartIndex) {
        if (this.activeCartIndex >= this.carts.length) this.activeCartIndex = this.carts.length - 1;
        this.loadActiveBasket();
      } else if (index < this.activeCartIndex) {
        // The active basket moved up one place; its working copies, typed
        // details included, stay as they are.
        this.activeCartIndex -= 1;
      }
      this.showToast('success', 'Cart Deleted', `${name} has been removed.`);
    },

    addToCart(product) {
      if (this.authStore && !this.authStore.hasAbility('pos:transactions')) {
        this.showToast('error', 'Permission Denied', 'Your account lacks transaction abilities.');
        return;
      }
      if (stockNumber(product) <= 0) {
        const name = product?.name ?? product?.uuid ?? 'This product';
        this.showToast(
          'error',
          'Out of Stock',
          `${name} is currently out of stock or already reserved by a queued offline sale.`,
        );
        this.playSound('error');
        return;
      }
      if (isMeasured(product)) {
        // Weighed or measured: the scale or the cashier gives the quantity.
        this.measuredProduct?.(product);
        return;
      }
      const line = this.cart.find((entry) => entry.id === product.id);
      if (line) line.quantity += 1;
      else this.cart.push({ ...product, quantity: 1 });
      this.reserveStock(product, 1, this.activeBasketId());
      this.sync_current_cart_state();
      this.playSound('add');
    },

    // Puts `quantity` of a measured product into the active basket (a
    // weighing, a typed quantity, a label). `labelPrice`, for a price label,
    // is what that quantity costs exactly. Returns whether it was taken.
    addQuantity(product, quantity, labelPrice = null) {
      if (this.authStore && !this.authStore.hasAbility('pos:transactions')) {
        this.showToast('error', 'Permission Denied', 'Your account lacks transaction abilities.');
        return false;
      }
      const units = roundQuantity(quantity);
      if (!isMeasured(product) || !(units > 0)) return false;
      if (stockNumber(product) < units) {
        this.showToast('warning', 'Stock Limit', 'Cannot exceed available stock limit.');
        this.playSound('error');
        return false;
      }
      let line = this.cart.find((entry) => entry.id === product.id);
      if (line) line.quantity = roundQuantity(amount(line.quantity) + units);
      else this.cart.push((line = { ...product, quantity: units }));
      if (labelPrice !== null) {
        line.label_amount = roundCents(amount(line.label_amount) + amount(labelPrice));
        line.label_quantity = roundQuantity(amount(line.label_quantity) + units);
      }
      this.reserveStock(product, units, this.activeBasketId());
      this.sync_current_cart_state();
      this.playSound('add');
      return true;
    },

    // The quantity field of a measured line: the typed quantity replaces the
    // line's, at the unit price (what labels priced goes with it). A
    // quantity that does not read, or beyond the stock, is refused and the
    // line keeps its own.
    // The field of a measured line: a quantity refused puts the line's own
    // back in it.
    setLineQuantityFrom(index, field) {
      if (this.setLineQuantity(index, field.value)) return;
      const line = this.cart[index];
      if (line) field.value = amount(line.quantity).toFixed(3);
    },

    setLineQuantity(index, text) {
      const line = this.cart[index];
      if (!line) return false;
      const quantity = parseQuantity(text, line);
      if (quantity === null) {
        this.showToast('warning', 'Invalid Quantity', `Enter a quantity in ${unitOf(line)} with up to three decimals.`);
        this.playSound('error');
        return false;
      }
      const change = roundQuantity(quantity - amount(line.quantity));
      const product = this.findProduct(line.id);
      if (!product) return false;
      if (change > 0 && stockNumber(product) < change) {
        this.showToast('warning', 'Stock Limit', 'Cannot exceed available stock limit.');
        this.playSound('error');
        return false;
      }
      if (change > 0) this.reserveStock(product, change, this.activeBasketId());
      else if (change < 0) this.releaseStock(product, -change, this.activeBasketId());
      line.quantity = roundQuantity(quantity);
      delete line.label_amount;
      delete line.label_quantity;
      this.sync_current_cart_state();
      this.playSound('click');
      return true;
    },

    removeFromCart(index) {
      const line = this.cart[index];
      if (!line) return;
      const product = this.findProduct(line.id);
      if (product) this.releaseStock(product, amount(line.quantity), this.activeBasketId());
      this.cart.splice(index, 1);
      this.dropScannedLabels(line.id, 0);
      this.sync_current_cart_state();
      this.playSound('click');
    },

    updateQuantity(index, delta) {
      const line = this.cart[index];
      const change = Number(delta);
      if (!line || !Number.isFinite(change)) return;
      const quantity = roundQuantity(amount(line.quantity) + change);
      if (quantity <= 0) {
        this.removeFromCart(index);
        return;
      }
      const product = this.findProduct(line.id);
      if (!product) return;
      if (change > 0 && stockNumber(product) < change) {
        this.showToast('warning', 'Stock Limit', 'Cannot exceed available stock limit.');
        this.playSound('error');
        return;
      }
      if (change > 0) this.reserveStock(product, change, this.activeBasketId());
      else if (change < 0) this.releaseStock(product, -change, this.activeBasketId());
      line.quantity = quantity;
      if (change < 0) this.dropScannedLabels(line.id, quantity);
      this.sync_current_cart_state();
      this.playSound('click');
    },

    // Keeps at most `keep` scanned labels of the product, dropping the
    // newest ones first.
    dropScannedLabels(productId, keep) {
      const labels = this.scannedLabels ?? [];
      let count = labels.filter((label) => sameProduct(label?.product_id, productId)).length;
      if (count <= keep) return;
      const kept = [];
      for (let i = labels.length - 1; i >= 0; i -= 1) {
        if (count > keep && sameProduct(labels[i]?.product_id, productId)) count -= 1;
        else kept.push(labels[i]);
      }
      this.scannedLabels = kept.reverse();
    },

    resetCurrentCart() {
      this.cart = [];
      this.customer_name = '';
      this.customer_phone = '';
      this.customer_email = '';
      this.cashGiven = '';
      this.orderDiscount = 0;
      this.scannedLabels = [];
      this.manualBarcode = '';
      this.sync_current_cart_state();
    },

    clearCart() {
      const untouched =
        this.cart.length === 0 &&
        isEmptyText(this.customer_name) &&
        isEmptyText(this.customer_phone) &&
        isEmptyText(this.customer_email) &&
        amount(this.orderDiscount) === 0;
      if (untouched) return;
      const basketId = this.activeBasketId();
      this.resetCurrentCart();
      // The cached catalogue carries no reservation. With nothing cached the
      // catalogue in memory stays, less only what this basket had reserved.
      if (!this.reloadProductsFromCache()) this.releaseBasketStock(basketId);
      this.showToast('info', 'Cart Cleared', 'Shopping cart has been reset.');
      this.playSound('click');
    },

    get subtotal() {
      return this.basketFigures.subtotal;
    },

    get discountTotal() {
      return this.basketFigures.discountTotal;
    },

    get taxTotal() {
      return this.basketFigures.taxTotal;
    },

    get total() {
      return this.basketFigures.total;
    },

    get basketFigures() {
      return basketFigures(this.cart, this.orderDiscount, this.config?.tax_rate);
    },

    // A measured line counts as one item, whatever it weighs.
    get cartUnits() {
      return this.cart.reduce((sum, line) => sum + (isMeasured(line) ? 1 : amount(line.quantity)), 0);
    },

    money(value) {
      return moneyText(this.config?.currency, value);
    },

    // The order discount field: a percentage from 0 to 100, kept with the
    // active basket.
    setOrderDiscount(value) {
      this.orderDiscount = value === '' || value === null || value === undefined ? 0 : discountPercent(value);
      this.sync_current_cart_state();
    },

    // The field shows the figure taken, which may differ from what was typed
    // ("150" becomes 100).
    setOrderDiscountFrom(field) {
      this.setOrderDiscount(field.value);
      field.value = this.orderDiscount;
    },

    taxLabel(rate) {
      return taxLabel(rate);
    },

    orderDiscountLabel(percent) {
      return orderDiscountLabel(percent);
    },

    unitPriceText(line) {
      return isMeasured(line)
        ? `${this.money(line.sale_price)} / ${unitOf(line)}`
        : `${this.money(line.sale_price)} each`;
    },

    // "0.750 kg" on a measured line, the count on a piece line.
    lineQuantityText(line) {
      return quantityText(line, line?.quantity);
    },

    // What a receipt line costs before its discount (a receipt's lines carry
    // it; a basket line's is worked out).
    lineGrossOf(line) {
      return line.lineGross ?? lineGross(line);
    },

    // A basket line's key: the basket's id with the line's, so switching
    // baskets redraws every line.
    basketLineKey(line) {
      return `${this.carts[this.activeCartIndex]?.id ?? ''}:${line.id}`;
    },

    // Pieces sold in packs as well offer the pack choice.
    hasSaleUnits(line) {
      return !isMeasured(line) && Array.isArray(line.sale_units) && line.sale_units.length > 0;
    },

    // The tax line of a receipt: its own rate, else the store's.
    receiptTaxLabel(receipt) {
      return `${taxLabel(receipt.taxRate ?? this.config.tax_rate)}:`;
    },

    isMeasuredLine(line) {
      return isMeasured(line);
    },

    lineTotalText(line) {
      return this.money(lineAmount(line));
    },

    basketTabLabel(basket, index) {
      return `${basket?.customer_name || 'Basket'} ${index + 1}`;
    },

    newPackCounters() {
      return { units: 0, counts: {} };
    },

    // A pack button: changes the line at `index` by one pack up or down and
    // counts the press on `counters` only when the change was applied.
    pressPack(index, pack, direction, counters) {
      const size = amount(pack?.quantity);
      const line = this.cart[index];
      if (!line || size === 0) return;
      const before = line.quantity;
      this.updateQuantity(index, direction * size);
      const applied = this.cart[index] !== line || line.quantity !== before;
      if (!applied || !counters) return;
      counters.counts[pack.code] = (counters.counts[pack.code] ?? 0) + direction;
      counters.units += direction * size;
    },

    lineMinusDisabled(line, counters) {
      const units = counters?.units ?? 0;
      return units !== 0 && !(amount(line.quantity) > units);
    },
  };
}
