// Returns against a receipt: finding the sale in this terminal's sale
// journal (by the receipt's QR code, which holds the transaction id, by the
// receipt number, or from the list of recent sales), what each of its lines
// may still return, and the refund record.
//
// A line is never returned beyond what it sold: every earlier refund of the
// sale journaled on this terminal counts. The back office checks the same
// limit against every refund it holds.

import { amount, basketFigures } from './baskets.js';
import { addMoney, lineAmount, lineDiscountTaken, lineGross } from './money.js';
import { receiptNumberText } from './sale-chain.js';
import { localIsoTime } from './checkout.js';
import { postSale, saleTarget } from './sale-post.js';

// The ability a refund needs; staff without it ask someone who has it.
export const REFUND_ABILITY = 'pos:refunds';
export const RECENT_DAYS = 30;

function same(a, b) {
  return String(a) === String(b);
}

// The number printed on a sale's receipt: "<terminal>-<000123>", when the
// record carries its sequence.
export function receiptNumberOf(sale, terminalId) {
  return receiptNumberText(terminalId ?? null, sale?.sequence);
}

// The sale a scanned or typed code names, among journaled records: its
// transaction id (the receipt's QR code), its receipt number with or
// without the terminal part and leading zeros. Refunds and shift records
// are never returned.
export function findSale(records, code, terminalId) {
  const wanted = String(code ?? '').trim();
  if (wanted === '') return null;
  const sales = records.filter((record) => record && record.is_refund !== true && record.kind !== 'shift');
  const byId = sales.find((sale) => same(sale.transaction_id, wanted));
  if (byId) return byId;
  const upper = wanted.toUpperCase();
  const byReceipt = sales.find((sale) => receiptNumberOf(sale, terminalId)?.toUpperCase() === upper);
  if (byReceipt) return byReceipt;
  const digits = /^(?:\d+-)?0*(\d+)$/.exec(wanted);
  if (digits) return sales.find((sale) => sale.sequence === Number(digits[1])) ?? null;
  return null;
}

// The terminal's sales of the last `days` days, newest first.
export function recentSales(records, nowMs, days = RECENT_DAYS) {
  const since = nowMs - days * 24 * 60 * 60 * 1000;
  return records
    .filter((record) => record && record.is_refund !== true && record.kind !== 'shift')
    .filter((record) => {
      const at = Date.parse(record.sold_at);
      return Number.isFinite(at) && at >= since;
    })
    .sort((a, b) => Date.parse(b.sold_at) - Date.parse(a.sold_at));
}

// The sale's lines with what each sold, what this terminal's refunds of the
// sale have returned, and what is left. Refunds count per product: the
// units returned go to the sale's lines of that product in order.
export function returnableLines(sale, records) {
  const returned = new Map();
  for (const record of records) {
    if (record?.is_refund !== true || !same(record.refund_of, sale.transaction_id)) continue;
    for (const line of record.products ?? []) {
      returned.set(Number(line.id), (returned.get(Number(line.id)) ?? 0) + amount(line.quantity));
    }
  }
  return (sale.products ?? []).map((line, index) => {
    const id = Number(line.id);
    const sold = amount(line.quantity);
    const taken = Math.min(sold, returned.get(id) ?? 0);
    returned.set(id, (returned.get(id) ?? 0) - taken);
    return {
      index,
      id,
      name: line.name ?? `#${id}`,
      price: amount(line.price),
      discount: amount(line.discount),
      sold,
      returned: taken,
      left: sold - taken,
    };
  });
}

// The refund record of `quantities` (units to return, by line index) of
// `sale`. Its figures follow the sale's: each line's discount in proportion
// to the units returned, the sale's order discount share and its tax rate.
// Throws RangeError when a quantity is not a whole number from 0 to what the
// line has left, or when nothing is returned.
export function buildRefund(
  sale,
  lines,
  quantities,
  { transactionId, staff, paymentMethod, approvedBy, soldAt, taxRate = null },
) {
  const chosen = [];
  for (const line of lines) {
    const raw = quantities[line.index] ?? 0;
    const units = Number(raw === '' ? 0 : raw);
    // A weighed line goes back whole: its quantity is what it weighed.
    const whole = units === line.left && line.left > 0;
    if (!(Number.isInteger(units) || whole) || units < 0) {
      throw new RangeError(`Line ${line.index + 1}: a whole number of units.`);
    }
    if (units > line.left) throw new RangeError(`Line ${line.index + 1}: only ${line.left} left to return.`);
    if (units > 0) chosen.push({ line, units });
  }
  if (chosen.length === 0) throw new RangeError('Choose at least one unit to return.');
  const subtotal = amount(sale.subtotal);
  const net = subtotal - amount(sale.discount_total);
  const percent = subtotal > 0 ? (amount(sale.discount_total) / subtotal) * 100 : 0;
  // The store's rate when it gives the sale's own total (the usual case),
  // else the rate the sale's figures imply.
  const saleLines = (sale.products ?? []).map((line) => ({ ...line, sale_price: line.price }));
  const storeRateFits =
    taxRate !== null && Math.abs(basketFigures(saleLines, percent, taxRate).total - amount(sale.total)) <= 0.01;
  const rate = storeRateFits ? amount(taxRate) : net > 0 ? (amount(sale.total) - net) / net : 0;
  const items = chosen.map(({ line, units }) => ({
    id: line.id,
    quantity: units,
    sale_price: line.price,
    discount: line.sold > 0 ? (line.discount * units) / line.sold : 0,
  }));
  const figures = basketFigures(items, percent, rate);
  const refund = { transaction_id: String(transactionId) };
  if (staff) refund.user_id = staff.id;
  refund.client_id = staff?.client_id ? staff.client_id : null;
  refund.payment_method = paymentMethod || sale.payment_method || 'cash';
  refund.is_refund = true;
  refund.refund_of = String(sale.transaction_id);
  refund.products = items.map((item) => ({
    id: item.id,
    quantity: item.quantity,
    price: item.sale_price,
    discount: item.discount,
  }));
  refund.labels = [];
  refund.subtotal = figures.subtotal;
  refund.discount_total = figures.discountTotal;
  refund.total = figures.total;
  refund.customer_name = sale.customer_name ?? null;
  refund.customer_phone = sale.customer_phone ?? null;
  refund.customer_email = sale.customer_email ?? null;
  if (sale.store_id !== undefined && sale.store_id !== null) refund.store_id = sale.store_id;
  if (approvedBy !== undefined && approvedBy !== null) refund.approved_by = approvedBy;
  refund.state = 'fresh';
  refund.sold_at = soldAt;
  return refund;
}

// The returns dialog. Sales come from the sale journal (through the queue
// part), refunds go the way of a sale: journaled, posted, queued on any
// failure, marked delivered once the server holds them.
export function returnsPart(platform) {
  const now = () => (typeof platform.now === 'function' ? platform.now() : Date.now());
  // The journal's records as last loaded for the dialog, and that load.
  let records = [];
  let loading = Promise.resolve();

  return {
    showReturnsModal: false,
    returnsCode: '',
    returnsRecent: [],
    returnsSale: null,
    returnsLines: [],
    returnsQuantities: {},
    returnsMethod: 'cash',
    returnsError: '',
    returnsBusy: false,
    returnsLoading: false,
    approverId: '',
    approverPin: '',
    returnsApprover: null,
    get returnsApprovedText() {
      return `Approved by ${this.returnsApprover?.name ?? ''}`;
    },

    // Staff without the refunds ability need another member's PIN.
    get refundNeedsApproval() {
      return !this.authStore?.hasAbility(REFUND_ABILITY) && this.returnsApprover === null;
    },

    // Who may approve: the store's staff (the server checks the ability).
    get refundApprovers() {
      const staff = this.authStore?.staff;
      return (this.authStore?.staffs ?? []).filter((member) => member && !same(member.id, staff?.id));
    },

    get refundTotal() {
      if (!this.returnsSale) return 0;
      try {
        return this.buildRefundRecord('preview').total;
      } catch {
        return 0;
      }
    },

    async openReturns() {
      if (!this.isAuthenticated) return;
      this.returnsCode = '';
      this.returnsSale = null;
      this.returnsLines = [];
      this.returnsQuantities = {};
      this.returnsError = '';
      this.returnsApprover = null;
      this.approverId = '';
      this.approverPin = '';
      this.showReturnsModal = true;
      this.returnsLoading = true;
      loading = Promise.resolve(this.journalRecords())
        .then((loaded) => {
          records = loaded;
          this.returnsRecent = recentSales(records, now()).slice(0, 200);
        })
        .catch(() => {})
        .finally(() => {
          this.returnsLoading = false;
        });
      await loading;
    },

    // A scanned QR code or a typed receipt number; a code given while the
    // sales load is looked up once they are there.
    async lookupReturnSale(code = this.returnsCode) {
      await loading;
      const sale = findSale(records, code, this.authStore?.terminal_id);
      if (!sale) {
        this.returnsError = `No sale of this terminal matches "${String(code ?? '').trim()}".`;
        this.playSound('error');
        return false;
      }
      this.chooseReturnSale(sale);
      return true;
    },

    chooseReturnSale(sale) {
      this.returnsSale = sale;
      this.returnsError = '';
      this.returnsLines = returnableLines(sale, records).map((line) => ({
        ...line,
        name: this.findProduct(line.id)?.name ?? line.name,
      }));
      this.returnsQuantities = Object.fromEntries(this.returnsLines.map((line) => [line.index, 0]));
      this.returnsMethod = sale.payment_method || 'cash';
    },

    saleListText(sale) {
      const receipt = receiptNumberOf(sale, this.authStore?.terminal_id);
      const when = new Date(Date.parse(sale.sold_at)).toLocaleString();
      return `${receipt ?? String(sale.transaction_id).slice(0, 8)} · ${when}`;
    },

    // One more or one fewer unit of a line, within what it has left.
    stepReturn(index, step) {
      const line = this.returnsLines.find((entry) => entry.index === index);
      if (!line) return;
      const next = Math.min(line.left, Math.max(0, (Number(this.returnsQuantities[index]) || 0) + step));
      this.returnsQuantities = { ...this.returnsQuantities, [index]: next };
    },

    buildRefundRecord(transactionId) {
      return buildRefund(this.returnsSale, this.returnsLines, this.returnsQuantities, {
        transactionId,
        staff: this.authStore?.staff ?? null,
        paymentMethod: this.returnsMethod,
        approvedBy: this.returnsApprover?.id ?? null,
        soldAt: localIsoTime(now()),
        taxRate: this.config?.tax_rate ?? null,
      });
    },

    // The PIN of a member who may give refunds, checked by the back office
    // as a sign-in asking for that ability only; the session it opens is
    // ended at once. Online only: offline no PIN can be checked.
    async approveRefund() {
      const member = this.refundApprovers.find((entry) => same(entry.id, this.approverId));
      if (!member) {
        this.returnsError = 'Choose who approves the refund.';
        return;
      }
      if (!this.isOnlineMode || this.authStore?.is_online === false) {
        this.returnsError = 'Approval needs the back office: it cannot be given offline.';
        return;
      }
      const client = this.authStore.client;
      const answer = await client.login({
        email: member.email,
        password: this.approverPin,
        terminal_token: this.authStore.terminal_token,
        abilities: [REFUND_ABILITY],
      });
      this.approverPin = '';
      const granted = answer?.success === true && (answer.data?.abilities ?? []).includes(REFUND_ABILITY);
      const token = answer?.data?.token;
      if (token) {
        client.request('/logout', { method: 'POST', headers: { Authorization: `Bearer ${token}` } }).catch(() => {});
      }
      if (!granted) {
        this.returnsError =
          answer?.success === true ? `${member.name} may not approve refunds.` : answer?.message || 'Approval refused.';
        this.playSound('error');
        return;
      }
      this.returnsApprover = { id: answer.data.user?.id ?? member.id, name: member.name };
      this.returnsError = '';
    },

    async confirmRefund() {
      if (this.returnsBusy || !this.returnsSale) return;
      if (this.refundNeedsApproval) {
        this.returnsError = 'This refund needs the approval of staff who may give refunds.';
        return;
      }
      let refund;
      try {
        refund = this.buildRefundRecord(newBasketId(platform));
      } catch (error) {
        this.returnsError = error.message;
        this.playSound('error');
        return;
      }
      this.returnsBusy = true;
      try {
        await this.recordRefund(refund);
      } finally {
        this.returnsBusy = false;
      }
    },

    // Journal first, stock back, post, queue on any failure.
    async recordRefund(refund) {
      const original = this.returnsSale;
      try {
        await this.journalSale(refund);
        records = [...records, refund];
        this.update_product_stock(refund.products.map((line) => ({ id: line.id, quantity: -line.quantity })));
        const outcome = await postSale(platform, saleTarget(this.authStore), refund);
        if (outcome.state !== 'fresh') {
          refund.state = outcome.state;
          this.add_pending(refund);
        }
        this.settleSale(refund.transaction_id, outcome.state === 'fresh').catch(() => {});
      } catch {
        try {
          this.add_pending(refund);
        } catch {
          // Kept in the journal: the queue takes it back at the next start.
        }
        this.settleSale(refund.transaction_id, false).catch(() => {});
      }
      this.noteShiftRecord(refund);
      this.lastReceipt = refundReceipt(refund, original, {
        staff: this.authStore?.staff ?? null,
        date: new Date(now()).toLocaleString(),
        terminalId: this.authStore?.terminal_id,
        names: Object.fromEntries(this.returnsLines.map((line) => [line.id, line.name])),
        taxRate: this.config?.tax_rate,
      });
      this.showReturnsModal = false;
      this.showReceiptModal = true;
      this.playSound('success');
      this.showToast('success', 'Refund Recorded', `Refunded ${refund.total.toFixed(2)} by ${refund.payment_method}.`);
      if (this.hasReceiptPrinter) this.printReceiptOnPrinter();
    },
  };
}

function newBasketId(platform) {
  return typeof platform.crypto?.randomUUID === 'function'
    ? platform.crypto.randomUUID()
    : `refund-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

// The refund's receipt: the sale receipt's shape, headed "REFUND" with the
// original's receipt number.
export function refundReceipt(refund, original, { staff, date, terminalId, names = {}, taxRate = 0 }) {
  const lines = refund.products.map((line) => {
    const item = {
      id: line.id,
      name: names[line.id] ?? `#${line.id}`,
      quantity: line.quantity,
      sale_price: line.price,
      discount: line.discount,
    };
    return { ...item, lineGross: lineGross(item), lineDiscount: lineDiscountTaken(item), lineAmount: lineAmount(item) };
  });
  const tax = addMoney(refund.total, -refund.subtotal, refund.discount_total);
  const subtotal = amount(refund.subtotal);
  const percent = subtotal > 0 ? (amount(refund.discount_total) / subtotal) * 100 : 0;
  return {
    title: 'REFUND',
    id: receiptNumberOf(refund, terminalId) ?? String(refund.transaction_id).slice(0, 8).toUpperCase(),
    refundOf: receiptNumberOf(original, terminalId) ?? String(original.transaction_id),
    date,
    cashier: staff?.name || 'Cashier',
    customer: original.customer_name || 'Walk-in Customer',
    customer_phone: original.customer_phone || '-',
    transaction_id: refund.transaction_id,
    items: lines,
    subtotal: refund.subtotal,
    discountPercent: Number(percent.toFixed(2)),
    discountTotal: refund.discount_total,
    taxTotal: tax,
    taxRate: amount(taxRate),
    total: refund.total,
    paymentMethod: String(refund.payment_method).toUpperCase(),
    cashGiven: refund.total,
    change: 0,
    drawerCause: 'refund',
  };
}
