// Checkout: the payment dialog's fields, the sale record built from the
// active basket, its post to the back office (sale-post.js, shared with the
// queue's passes), the shift figures,
// the receipt, and the success overlay that leads to the receipt dialog.
//
// A sale is journaled before it is posted and queued when the post does not
// deliver it (sales-queue.js), so a paid sale is never lost; every sale gets
// a transaction id of its own, so it is never booked twice.

import { basketFigures, newBasket } from './baskets.js';
import {
  addMoney,
  amount,
  discountPercent,
  lineAmount,
  lineDiscountTaken,
  lineGross,
  lineGrossCents,
  toCents,
} from './money.js';
import { receiptNumberText } from './sale-chain.js';
import { DRAWER_OPENED_ANYWAY, NO_ANSWER, NOT_PRINTED_TITLE, receiptPrinting, RETRY_HINT } from './receipt-printer.js';
import { isMeasured } from './units.js';
import { postSale, saleTarget } from './sale-post.js';
import { storeText } from './storage.js';

export const SUCCESS_OVERLAY_MS = 1200;
export const SHIFT_STATS_KEY = 'pos_shift_stats';

// The cash typed into the dialog: 0 when empty or not a number.
export function parseCash(text) {
  if (text === null || text === undefined || text === '') return 0;
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? value : 0;
}

// Both to the cent (money.js), so 0.1 + 0.2 tendered pays 0.30.
export function changeDue(cashGiven, total) {
  return Math.max(0, toCents(parseCash(cashGiven)) - toCents(total)) / 100;
}

export function cashShort(cashGiven, total) {
  return toCents(parseCash(cashGiven)) < toCents(total);
}

// The basket total rounded up to the next whole unit, as text: "13" for
// 12.30, "12" for 12.00.
export function cashPreset(total) {
  return String(Math.ceil(Number(amount(total).toFixed(6))));
}

// A moment as local ISO 8601 time with its offset, to the millisecond:
// "2026-12-15T18:04:05.123+01:00".
export function localIsoTime(ms) {
  const date = new Date(ms);
  const pad = (value, width = 2) => String(value).padStart(width, '0');
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const hours = pad(Math.floor(Math.abs(offset) / 60));
  const minutes = pad(Math.abs(offset) % 60);
  return (
    `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
    `T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}` +
    `${sign}${hours}:${minutes}`
  );
}

function textOrNull(value) {
  return value === undefined || value === null || value === '' ? null : value;
}

function finite(value) {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

const LABEL_FIELDS = ['id', 'uuid', 'status', 'code', 'product_id', 'scanned_at'];

// The sale record of a basket, fields in the order the server reads them.
// The figures are the basket's own (basketFigures): subtotal is the sum of
// the line amounts (each line's discount taken off), the order discount a
// percentage of it, tax on the rest. `storeId` is the store chosen on the
// terminal. The journal adds `sequence` and `chain` when it stores the record.
export function buildSalePayload(basket, { staff, paymentMethod, taxRate, soldAt, storeId }) {
  const figures = basketFigures(basket.items, basket.discount, taxRate);
  const payload = { transaction_id: basket.id };
  if (staff) payload.user_id = staff.id;
  payload.client_id = staff?.client_id ? staff.client_id : null;
  payload.payment_method = paymentMethod;
  payload.is_refund = false;
  payload.products = (basket.items ?? []).map((line) => {
    const item = {
      id: Number(line.id),
      quantity: Number(line.quantity),
      price: amount(line.sale_price),
      discount: amount(line.discount),
    };
    // A line priced by its labels costs what they say, which price x
    // quantity (to three decimals) may miss by a fraction of a cent.
    if (line.label_amount !== undefined) item.amount = lineGross(line);
    return item;
  });
  payload.labels = (basket.scannedLabels ?? []).map((label) =>
    Object.fromEntries(LABEL_FIELDS.map((field) => [field, label?.[field]])),
  );
  payload.subtotal = finite(figures.subtotal);
  payload.discount_total = finite(figures.discountTotal);
  payload.total = finite(figures.total);
  payload.customer_name = textOrNull(basket.customer_name);
  payload.customer_phone = textOrNull(basket.customer_phone);
  payload.customer_email = textOrNull(basket.customer_email);
  if (storeId !== null && storeId !== undefined && storeId !== '') payload.store_id = storeId;
  payload.state = 'fresh';
  // When the cashier took the payment: the back office books the sale then,
  // however late a queued copy arrives.
  if (soldAt) payload.sold_at = soldAt;
  return payload;
}

// The receipt's lines: each with its amount (line discount taken off) and
// that discount, as the receipt and the printer show them.
function receiptItems(items) {
  return JSON.parse(JSON.stringify(items ?? [])).map((line) => ({
    ...line,
    lineGross: lineGrossCents(line) / 100,
    lineDiscount: lineDiscountTaken(line),
    lineAmount: lineAmount(line),
  }));
}

export function buildReceipt(basket, { staff, paymentMethod, taxRate, cashGiven, date, number }) {
  const figures = basketFigures(basket.items, basket.discount, taxRate);
  const cash = parseCash(cashGiven);
  return {
    id: number,
    date,
    cashier: staff?.name || 'Cashier',
    customer: basket.customer_name || 'Walk-in Customer',
    customer_phone: basket.customer_phone || '-',
    transaction_id: basket.id,
    items: receiptItems(basket.items),
    subtotal: figures.subtotal,
    discountPercent: discountPercent(basket.discount),
    discountTotal: figures.discountTotal,
    taxRate: amount(taxRate),
    taxTotal: figures.taxTotal,
    total: figures.total,
    paymentMethod: String(paymentMethod).toUpperCase(),
    cashGiven: cash !== 0 ? cash : figures.total,
    change: changeDue(cashGiven, figures.total),
  };
}

// Zero shift figures, with the shift's start as the local hour and minute.
export function freshShiftStats(now) {
  return {
    salesCount: 0,
    totalRevenue: 0,
    itemsSold: 0,
    avgSale: 0,
    cashTotal: 0,
    cardTotal: 0,
    digitalTotal: 0,
    startTime: new Date(now).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }),
  };
}

// The figures after one more sale.
export function addSaleToShift(stats, { total, items, paymentMethod }) {
  const next = { ...stats };
  next.salesCount = finite(stats.salesCount) + 1;
  next.totalRevenue = addMoney(finite(stats.totalRevenue), total);
  // A weighed line is one item, whatever it weighs.
  const units = (line) => (isMeasured(line) ? 1 : amount(line.quantity));
  next.itemsSold = finite(stats.itemsSold) + (items ?? []).reduce((sum, line) => sum + units(line), 0);
  next.avgSale = next.totalRevenue / next.salesCount;
  const column = paymentMethod === 'cash' ? 'cashTotal' : paymentMethod === 'card' ? 'cardTotal' : 'digitalTotal';
  next[column] = addMoney(finite(stats[column]), total);
  return next;
}

export function checkoutPart(platform) {
  const storage = platform.storage;
  const now = () => (typeof platform.now === 'function' ? platform.now() : Date.now());
  const printing = receiptPrinting(platform);

  return {
    selectedPayment: 'cash',
    isProcessing: false,
    showCheckoutModal: false,
    showSuccess: false,
    showReceiptModal: false,
    showShiftModal: false,
    lastReceipt: null,
    lastSaleTotal: 0,
    shiftStats: freshShiftStats(now()),

    get changeAmount() {
      return changeDue(this.cashGiven, this.total);
    },

    start() {
      this.restoreShiftStats();
    },

    // Start-up: stored figures replace the fresh ones whole.
    restoreShiftStats() {
      try {
        const stored = JSON.parse(storage.getItem(SHIFT_STATS_KEY));
        if (stored && typeof stored === 'object' && !Array.isArray(stored)) this.shiftStats = stored;
      } catch {
        // Unreadable figures leave the zero ones.
      }
    },

    openCheckout() {
      // A sale still completing (overlay up) keeps its basket until reset.
      if (!this.cart?.length || this.isProcessing || this.showSuccess) return;
      this.sync_current_cart_state();
      // Every sale starts on cash: a method carried over from the sale
      // before would book cash as card.
      this.selectedPayment = 'cash';
      this.showCheckoutModal = true;
      this.cashGiven = cashPreset(this.total);
    },

    send_sale(record) {
      return postSale(platform, saleTarget(this.authStore), record);
    },

    async processCheckout() {
      if (!this.cart?.length || this.isProcessing || this.showSuccess) return;
      if (this.selectedPayment === 'cash' && cashShort(this.cashGiven, this.total)) {
        this.showToast('error', 'Insufficient Amount', 'Cash given is less than total price.');
        this.playSound('error');
        return;
      }
      this.sync_current_cart_state();
      this.isProcessing = true;
      const basket = this.activeBasket();
      const staff = this.authStore?.staff ?? null;
      const sale = {
        staff,
        paymentMethod: this.selectedPayment,
        taxRate: this.config?.tax_rate,
        soldAt: localIsoTime(now()),
        storeId: this.authStore?.store?.id ?? null,
      };
      let payload = null;
      let receiptBuilt = false;
      try {
        payload = buildSalePayload(basket, sale);
        await this.journalSale(payload);
        this.update_product_stock(payload.products);
        const outcome = await this.send_sale(payload);
        if (outcome.state !== 'fresh') {
          payload.state = outcome.state;
          this.add_pending(payload);
        }
        this.settleSale(payload.transaction_id, outcome.state === 'fresh').catch(() => {});

        basket.checkoutLabels = [...(basket.checkoutLabels ?? []), ...(basket.scannedLabels ?? [])];
        basket.scannedLabels = [];
        this.scannedLabels = [];

        this.shiftStats = addSaleToShift(this.shiftStats, {
          total: payload.total,
          items: basket.items,
          paymentMethod: sale.paymentMethod,
        });
        // Storage makes room (the catalogue cache) before it refuses.
        if (!storeText(storage, SHIFT_STATS_KEY, JSON.stringify(this.shiftStats))) {
          throw new Error('The shift figures could not be stored.');
        }

        this.lastReceipt = this.receiptFor(basket, sale, payload);
        receiptBuilt = true;
        this.lastSaleTotal = payload.total;
      } catch {
        this.recordInterruptedSale(payload);
        // The overlay and the receipt show this sale, not the one before.
        if (!receiptBuilt) {
          try {
            this.lastReceipt = this.receiptFor(basket, sale, payload);
            this.lastSaleTotal = basketFigures(basket.items, basket.discount, sale.taxRate).total;
          } catch {
            this.lastReceipt = null;
            this.lastSaleTotal = 0;
          }
        }
      }
      this.isProcessing = false;
      this.showCheckoutModal = false;
      this.showSuccess = true;
      this.playSound('success');
      platform.setTimeout(() => this.finishSale(basket), SUCCESS_OVERLAY_MS);
    },

    // The receipt number is the terminal's number and the record's
    // sequence; a record the journal could not number shows its
    // transaction id instead.
    receiptFor(basket, sale, payload) {
      const number = receiptNumberText(this.authStore?.terminal_id ?? null, payload?.sequence);
      return buildReceipt(basket, {
        ...sale,
        cashGiven: this.cashGiven,
        date: new Date(now()).toLocaleString(),
        number: number ?? String(basket.id),
      });
    },

    // A failure while recording the sale: it goes to the queue in the form
    // it has; if that fails too it stays in the journal, and the cashier is
    // told it is not yet in the queue.
    recordInterruptedSale(payload) {
      if (!payload) return;
      try {
        this.add_pending(payload);
      } catch {
        this.showToast(
          'warning',
          'Sale Kept in Journal',
          'The sale could not be added to the pending queue. It is kept in the sale journal and will still be synced.',
        );
      }
      this.settleSale(payload.transaction_id, false).catch(() => {});
    },

    // The end of the success overlay: receipt dialog (printed by itself on a
    // receipt printer), empty basket, and a new transaction id for the
    // basket's next sale.
    finishSale(basket) {
      this.showSuccess = false;
      this.showReceiptModal = true;
      if (printing.available) this.printReceiptOnPrinter();
      this.resetCurrentCart();
      if (basket && this.carts.includes(basket)) basket.id = newBasket(platform).id;
    },

    print_receipt() {
      if (printing.available) this.printReceiptOnPrinter();
      else platform.print?.();
      this.playSound('click');
    },

    // Prints lastReceipt on the shell's receipt printer; resolves to true
    // once the printer took all of it. A failure raises a toast with its cause; the
    // sale is not touched.
    async printReceiptOnPrinter() {
      if (!printing.available || !this.lastReceipt) return false;
      const answer = await printing.print(this.lastReceipt, this.config);
      if (answer.ok === true) {
        if (answer.warning) this.showToast('warning', 'Receipt Printer', answer.warning);
        return true;
      }
      const opened = answer.drawerOpened ? ` ${DRAWER_OPENED_ANYWAY}` : '';
      this.showToast('error', NOT_PRINTED_TITLE, `${answer.error || NO_ANSWER}${opened} ${RETRY_HINT}`);
      this.playSound('error');
      return false;
    },
  };
}
