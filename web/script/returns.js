// Returns against a receipt: finding the sale in this terminal's sale
// journal (by the receipt's QR code, which holds the transaction id, by the
// receipt number, or from the list of recent sales), what each of its lines
// may still return, and the refund record.
//
// A line is never returned beyond what it sold: every earlier refund of the
// sale journaled on this terminal counts. The back office checks the same
// limit against every refund it holds.

import { amount, basketFigures } from './baskets.js';
import { addMoney, fromCents, toCents } from './money.js';
import { refundCents, saleLineCents, thousandths } from './refund-amounts.js';
import { PIECE, isMeasured, parseQuantity, quantityText } from './units.js';
import { receiptNumberText } from './sale-chain.js';
import { localIsoTime } from './checkout.js';
import { postSale, saleTarget } from './sale-post.js';
import { RETURNS_PLACE } from './camera.js';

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

// What this terminal's refunds of `sale` paid back so far, in cents.
export function refundedCentsOf(sale, records) {
  return records
    .filter((record) => record?.is_refund === true && same(record.refund_of, sale?.transaction_id))
    .reduce((sum, record) => sum + toCents(record.total), 0);
}

// Whether a sale line was sold by weight or measure: its product's unit
// says so (`unit`, from the catalogue), or its quantity or label amount do.
function measuredLine(line, unit) {
  if (unit !== undefined && unit !== null) return isMeasured({ unit });
  return !Number.isInteger(amount(line.quantity)) || (line.amount !== undefined && line.amount !== null);
}

// The sale's lines with what each sold, what this terminal's refunds of the
// sale have returned, and what is left. Refunds count per product: what was
// returned goes to the sale's lines of that product in order. Quantities
// are counted in thousandths, so weighed lines add up exactly. `unitOf`
// gives a product's unit where the catalogue knows it.
export function returnableLines(sale, records, unitOf = () => undefined) {
  const returned = new Map();
  for (const record of records) {
    if (record?.is_refund !== true || !same(record.refund_of, sale.transaction_id)) continue;
    for (const line of record.products ?? []) {
      returned.set(Number(line.id), (returned.get(Number(line.id)) ?? 0) + thousandths(line.quantity));
    }
  }
  return (sale.products ?? []).map((line, index) => {
    const id = Number(line.id);
    const sold = thousandths(line.quantity);
    const taken = Math.min(sold, returned.get(id) ?? 0);
    returned.set(id, (returned.get(id) ?? 0) - taken);
    const measured = measuredLine(line, unitOf(id));
    return {
      index,
      id,
      name: line.name ?? `#${id}`,
      unit: measured ? (unitOf(id) ?? 'kg') : PIECE,
      measured,
      price: amount(line.price),
      discount: amount(line.discount),
      sold: sold / 1000,
      returned: taken / 1000,
      left: (sold - taken) / 1000,
    };
  });
}

// A quantity to return as the cashier gave it: a whole number of units, or
// for a weighed line up to three decimals ("0.25", "0,250"); 0 when empty.
// Null when it is neither.
export function returnQuantity(line, raw) {
  if (raw === '' || raw === null || raw === undefined) return 0;
  const text = String(raw).trim();
  if (/^0+(?:[.,]0*)?$/.test(text)) return 0;
  return parseQuantity(text, line.measured ? { unit: line.unit } : null);
}

// The refund record of `quantities` (what to return, by line index) of
// `sale`. What it pays back is the difference of what the sale's returned
// goods cost with and without it (refund-amounts.js), at the sale's tax
// rate. Throws RangeError when a quantity is not a whole number (or for a
// weighed line a quantity to the thousandth) from 0 to what the line has
// left, or when nothing is returned.
export function buildRefund(
  sale,
  lines,
  quantities,
  { transactionId, staff, paymentMethod, approvedBy, approvalToken, soldAt, taxRate = null, refundedCents = 0 },
) {
  const chosen = [];
  for (const line of lines) {
    const quantity = returnQuantity(line, quantities[line.index] ?? 0);
    if (quantity === null) {
      throw new RangeError(
        line.measured
          ? `Line ${line.index + 1}: a quantity with up to three decimals.`
          : `Line ${line.index + 1}: a whole number of units.`,
      );
    }
    if (thousandths(quantity) > thousandths(line.left)) {
      throw new RangeError(`Line ${line.index + 1}: only ${line.left} left to return.`);
    }
    if (quantity > 0) chosen.push({ line, quantity });
  }
  if (chosen.length === 0) throw new RangeError('Choose at least one unit to return.');
  const subtotal = amount(sale.subtotal);
  const percent = subtotal > 0 ? (amount(sale.discount_total) / subtotal) * 100 : 0;
  // The store's rate when it gives the sale's own total (the usual case),
  // else the sale's own tax in proportion.
  const saleLines = (sale.products ?? []).map((line) => ({ ...line, sale_price: line.price }));
  const storeRateFits =
    taxRate !== null && Math.abs(basketFigures(saleLines, percent, taxRate).total - amount(sale.total)) <= 0.01;
  const before = Object.fromEntries(lines.map((line) => [line.index, thousandths(line.sold - line.left)]));
  const units = Object.fromEntries(chosen.map(({ line, quantity }) => [line.index, thousandths(quantity)]));
  const cents = refundCents(sale, before, units, storeRateFits ? amount(taxRate) : null);
  const refund = { transaction_id: String(transactionId) };
  if (staff) refund.user_id = staff.id;
  refund.client_id = staff?.client_id ? staff.client_id : null;
  refund.payment_method = paymentMethod || sale.payment_method || 'cash';
  refund.is_refund = true;
  refund.refund_of = String(sale.transaction_id);
  refund.products = chosen.map(({ line, quantity }) => {
    const { gross, net } = cents.lines[line.index];
    const item = { id: line.id, quantity, price: line.price, discount: fromCents(gross - net) };
    // A weighed line's share of what it cost, which price x quantity may
    // miss by a cent.
    if (line.measured) item.amount = fromCents(gross);
    return item;
  });
  refund.labels = [];
  refund.subtotal = fromCents(cents.subtotal);
  refund.discount_total = fromCents(cents.discount);
  // Refunds journaled before these figures were kept may have paid back a
  // cent more than their share: what is left of the sale's total is the most.
  refund.total = fromCents(Math.min(cents.total, Math.max(0, toCents(sale.total) - refundedCents)));
  refund.customer_name = sale.customer_name ?? null;
  refund.customer_phone = sale.customer_phone ?? null;
  refund.customer_email = sale.customer_email ?? null;
  if (sale.store_id !== undefined && sale.store_id !== null) refund.store_id = sale.store_id;
  if (approvedBy !== undefined && approvedBy !== null) refund.approved_by = approvedBy;
  refund.state = 'fresh';
  refund.sold_at = soldAt;
  // Last, and only when there is one: the back office's proof that the
  // approver's PIN was checked for this refund.
  if (approvalToken) refund.approval_token = approvalToken;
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
    // The refund's transaction id, chosen with the sale: an approval is
    // given for this refund alone.
    returnsRefundId: '',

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

    get returnsCameraOn() {
      return this.cameraLiveAt(RETURNS_PLACE);
    },

    // The receipt's QR code read with the camera, inside the dialog: the
    // camera stops at the first code and the sale it names is looked up.
    // A camera open on the register screen is let go first.
    async scanReturnReceipt() {
      if (this.returnsCameraOn) {
        this.stopCameraScan(RETURNS_PLACE);
        return;
      }
      if (this.isCameraScanning || this.cameraScannerEnabled) this.releaseCamera();
      this.returnsError = '';
      await this.startCameraScan(RETURNS_PLACE, (code) => {
        this.stopCameraScan(RETURNS_PLACE);
        this.returnsCode = code.raw;
        this.lookupReturnSale(code.raw);
      });
    },

    // Closing the dialog lets its camera go.
    closeReturns() {
      if (this.cameraPlace === RETURNS_PLACE) this.releaseCamera();
      this.showReturnsModal = false;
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
      this.returnsRefundId = newBasketId(platform);
      this.returnsApprover = null;
      const product = (id) => this.findProduct(id);
      this.returnsLines = returnableLines(sale, records, (id) => product(id)?.unit).map((line) => ({
        ...line,
        name: product(line.id)?.name ?? line.name,
      }));
      this.returnsQuantities = Object.fromEntries(
        this.returnsLines.map((line) => [line.index, line.measured ? '' : 0]),
      );
      this.returnsMethod = sale.payment_method || 'cash';
    },

    saleListText(sale) {
      const receipt = receiptNumberOf(sale, this.authStore?.terminal_id);
      const when = new Date(Date.parse(sale.sold_at)).toLocaleString();
      return `${receipt ?? String(sale.transaction_id).slice(0, 8)} · ${when}`;
    },

    // "sold 3, returned 1", or for a weighed line "sold 0.750 kg, returned 0.250 kg".
    returnLineText(line) {
      const text = (quantity) => quantityText({ unit: line.unit }, quantity);
      return `sold ${text(line.sold)}, returned ${text(line.returned)}`;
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
        approvalToken: this.returnsApprover?.token ?? null,
        soldAt: localIsoTime(now()),
        taxRate: this.config?.tax_rate ?? null,
        refundedCents: refundedCentsOf(this.returnsSale, records),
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
        // The back office answers a token that proves the PIN was checked
        // for this refund; one that does not know it approves all the same.
        refund_approval: {
          transaction_id: this.returnsRefundId,
          refund_of: String(this.returnsSale?.transaction_id ?? ''),
        },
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
      const proof = answer.data.approval_token;
      this.returnsApprover = {
        id: answer.data.user?.id ?? member.id,
        name: member.name,
        token: typeof proof === 'string' && proof !== '' ? proof : null,
      };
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
        refund = this.buildRefundRecord(this.returnsRefundId || newBasketId(platform));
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
        units: Object.fromEntries(this.returnsLines.map((line) => [line.id, line.unit])),
        taxRate: this.config?.tax_rate,
      });
      this.closeReturns();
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
export function refundReceipt(refund, original, { staff, date, terminalId, names = {}, units = {}, taxRate = 0 }) {
  const lines = refund.products.map((line) => {
    const item = {
      id: line.id,
      name: names[line.id] ?? `#${line.id}`,
      quantity: line.quantity,
      sale_price: line.price,
      discount: line.discount,
    };
    if (units[line.id] && units[line.id] !== PIECE) item.unit = units[line.id];
    const { gross, net } = saleLineCents(line);
    return { ...item, lineGross: fromCents(gross), lineDiscount: fromCents(gross - net), lineAmount: fromCents(net) };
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
