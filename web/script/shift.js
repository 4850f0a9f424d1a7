// The shift: the terminal's drawer from the opening float to the blind count.
// A shift belongs to the terminal (not to whoever is signed in), is kept in
// local storage so it survives restarts and sign-outs, and remembers a short
// summary of every sale and refund taken while it is open, every cash in and
// out, so that its Z report needs nothing else.
//
// Money is added up in whole cents, so the expected cash and the difference
// are exact: 0.1 + 0.2 is 0.30 here, not 0.30000000000000004.

import { amount } from './baskets.js';
import { moneyText, taxLabel } from './money.js';
import { localIsoTime } from './checkout.js';
import { postSale, saleTarget } from './sale-post.js';
import { DRAWER_CAUSE } from './receipt-printer.js';
import { receiptNumberText } from './sale-chain.js';

export const SHIFT_KEY = 'pos_shift';
export const CASH_MOVE_TYPES = Object.freeze(['in', 'out']);

export function cents(value) {
  return Math.round(amount(value) * 100);
}

function fromCents(value) {
  return value / 100;
}

function text(value) {
  return value === undefined || value === null ? '' : String(value);
}

// A new open shift. `openedAt` is the local ISO time (with its offset).
export function openShift({ id, openedAt, staff, float = 0, storeId = null }) {
  const opening = cents(float);
  if (!Number.isFinite(Number(float)) || opening < 0) throw new RangeError('The float cannot be below 0.');
  return {
    id: String(id),
    opened_at: openedAt,
    opened_by: staff?.id ?? null,
    opened_by_name: text(staff?.name),
    store_id: storeId ?? null,
    float: fromCents(opening),
    cash_moves: [],
    records: [],
  };
}

// The part of a sale or refund record the shift keeps. Line discounts and
// the order discount together are the sale's discounts.
export function recordSummary(record, { taxRate = 0, receipt = null } = {}) {
  const lineDiscounts = (record.products ?? []).reduce((sum, line) => sum + cents(line.discount), 0);
  return {
    transaction_id: String(record.transaction_id),
    is_refund: record.is_refund === true,
    payment_method: text(record.payment_method) || 'cash',
    subtotal: cents(record.subtotal),
    discounts: cents(record.discount_total) + lineDiscounts,
    total: cents(record.total),
    tax: cents(record.total) - (cents(record.subtotal) - cents(record.discount_total)),
    tax_rate: amount(taxRate),
    sequence: Number.isInteger(record.sequence) ? record.sequence : null,
    receipt,
  };
}

// The shift with one more sale or refund; a record already held is not
// counted twice.
export function withRecord(shift, summary) {
  if (shift.records.some((held) => held.transaction_id === summary.transaction_id)) return shift;
  return { ...shift, records: [...shift.records, summary] };
}

// The shift with one more cash movement. Refuses a type other than in or
// out and an amount that is not above 0.
export function withCashMove(shift, { type, amount: value, reason, at }) {
  if (!CASH_MOVE_TYPES.includes(type)) throw new RangeError('A cash move is in or out.');
  const moved = cents(value);
  if (!(Number(value) > 0) || moved <= 0) throw new RangeError('The amount must be above 0.');
  const move = { type, amount: fromCents(moved), reason: text(reason).trim(), at };
  return { ...shift, cash_moves: [...shift.cash_moves, move] };
}

function cashMoveCents(shift, type) {
  return shift.cash_moves.filter((move) => move.type === type).reduce((sum, move) => sum + cents(move.amount), 0);
}

// Cash that should be in the drawer: float + cash sales − cash refunds +
// cash in − cash out.
export function expectedCash(shift) {
  let total = cents(shift.float);
  for (const record of shift.records) {
    if (record.payment_method !== 'cash') continue;
    total += record.is_refund ? -record.total : record.total;
  }
  return fromCents(total + cashMoveCents(shift, 'in') - cashMoveCents(shift, 'out'));
}

// "Over", "Short" or "Even" for counted minus expected.
export function differenceLabel(difference) {
  const value = cents(difference);
  if (value > 0) return 'Over';
  if (value < 0) return 'Short';
  return 'Even';
}

// The notes and coins of a currency, largest first; none for a currency
// not known here (the plain total still works).
const DENOMINATIONS = [
  [
    ['₦', 'NGN'],
    [1000, 500, 200, 100, 50, 20, 10, 5],
  ],
  [
    ['$', 'USD'],
    [100, 50, 20, 10, 5, 2, 1, 0.25, 0.1, 0.05, 0.01],
  ],
  [
    ['€', 'EUR'],
    [500, 200, 100, 50, 20, 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01],
  ],
  [
    ['£', 'GBP'],
    [50, 20, 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01],
  ],
  [
    ['KSh', 'KES'],
    [1000, 500, 200, 100, 50, 20, 10, 5, 1],
  ],
  [
    ['GH₵', '₵', 'GHS'],
    [200, 100, 50, 20, 10, 5, 2, 1, 0.5, 0.2, 0.1],
  ],
];

export function denominationsFor(currency) {
  const key = text(currency).trim().toUpperCase();
  for (const [names, values] of DENOMINATIONS) {
    if (names.some((name) => name.toUpperCase() === key)) return values;
  }
  return [];
}

// The cash counted by note and coin: { "1000": 3, "0.5": 4 } gives 3001.00.
// Counts that are not whole numbers of 0 or more are refused.
export function countedFrom(counts) {
  let total = 0;
  for (const [value, count] of Object.entries(counts ?? {})) {
    if (count === '' || count === null || count === undefined) continue;
    const pieces = Number(count);
    if (!Number.isInteger(pieces) || pieces < 0) throw new RangeError(`The count of ${value} must be a whole number.`);
    total += cents(value) * pieces;
  }
  return fromCents(total);
}

// The figures of the shift's Z report (or, with no `closedAt`, its X report).
export function shiftReport(
  shift,
  { closedAt = null, closedBy = null, counted = null, store = '', terminal = '' } = {},
) {
  const sales = shift.records.filter((record) => !record.is_refund);
  const refunds = shift.records.filter((record) => record.is_refund);
  const sum = (list, field) => list.reduce((total, record) => total + record[field], 0);
  const byPayment = {};
  for (const record of shift.records) {
    byPayment[record.payment_method] =
      (byPayment[record.payment_method] ?? 0) + (record.is_refund ? -record.total : record.total);
  }
  const taxByRate = new Map();
  for (const record of shift.records) {
    const key = record.tax_rate;
    taxByRate.set(key, (taxByRate.get(key) ?? 0) + (record.is_refund ? -record.tax : record.tax));
  }
  const numbered = shift.records.filter((record) => record.sequence !== null).sort((a, b) => a.sequence - b.sequence);
  const expected = expectedCash(shift);
  const report = {
    store: text(store),
    terminal: text(terminal),
    shift_id: shift.id,
    opened_at: shift.opened_at,
    opened_by: shift.opened_by_name,
    closed_at: closedAt,
    closed_by: closedBy?.name ?? null,
    first_sequence: numbered[0]?.sequence ?? null,
    last_sequence: numbered.at(-1)?.sequence ?? null,
    first_receipt: numbered[0]?.receipt ?? null,
    last_receipt: numbered.at(-1)?.receipt ?? null,
    sales_count: sales.length,
    refund_count: refunds.length,
    gross: fromCents(sum(sales, 'total')),
    discounts: fromCents(sum(sales, 'discounts')),
    refunds: fromCents(sum(refunds, 'total')),
    net: fromCents(sum(sales, 'total') - sum(refunds, 'total')),
    tax_by_rate: [...taxByRate.entries()]
      .sort(([a], [b]) => a - b)
      .map(([rate, tax]) => ({ rate, tax: fromCents(tax) })),
    by_payment: Object.fromEntries(Object.entries(byPayment).map(([method, total]) => [method, fromCents(total)])),
    float: shift.float,
    cash_in: fromCents(cashMoveCents(shift, 'in')),
    cash_out: fromCents(cashMoveCents(shift, 'out')),
    cash_moves: shift.cash_moves.map((move) => ({ ...move })),
    expected,
    counted: counted === null ? null : fromCents(cents(counted)),
    difference: counted === null ? null : fromCents(cents(counted) - cents(expected)),
  };
  return report;
}

// The closed shift as the back office takes it (POST /shifts). It travels
// through the sale journal and queue: `transaction_id` is its key there and
// `kind` tells the post where it goes.
export function shiftRecord(shift, report, { closedAt, closedBy, storeId }) {
  return {
    kind: 'shift',
    transaction_id: `shift-${shift.id}`,
    id: shift.id,
    terminal_id: null,
    store_id: storeId ?? shift.store_id ?? null,
    opened_at: shift.opened_at,
    closed_at: closedAt,
    opened_by: shift.opened_by,
    closed_by: closedBy?.id ?? null,
    float: shift.float,
    counted: report.counted,
    expected: report.expected,
    cash_moves: shift.cash_moves.map(({ type, amount: value, reason, at }) => ({ type, amount: value, reason, at })),
    first_sequence: report.first_sequence,
    last_sequence: report.last_sequence,
    first_receipt: report.first_receipt,
    last_receipt: report.last_receipt,
    state: 'fresh',
  };
}

// The stored open shift, or null.
export function readShift(storage) {
  try {
    const stored = JSON.parse(storage.getItem(SHIFT_KEY));
    return stored && typeof stored === 'object' && typeof stored.id === 'string' && Array.isArray(stored.records)
      ? stored
      : null;
  } catch {
    return null;
  }
}

// The X or Z report as receipt printer blocks (see receipt-printer.js).
export function reportBlocks(report, config = {}) {
  const money = (value) => `${config.currency ?? ''}${amount(value).toFixed(2)}`;
  const row = (left, right, fields = {}) => ({
    type: 'row',
    left: String(left),
    right: String(right ?? '-'),
    ...fields,
  });
  const line = (value, fields = {}) => ({ type: 'text', text: String(value ?? ''), ...fields });
  const rule = { type: 'rule', style: 'dashed' };
  const closed = report.closed_at !== null;
  const blocks = [
    line(String(report.store || config.store_name || '').toUpperCase(), { align: 'center', bold: true, size: 'large' }),
    line(closed ? 'Z REPORT' : 'X REPORT', { align: 'center', bold: true }),
    rule,
    row('Terminal:', report.terminal),
    row('Opened:', report.opened_at),
    row('Opened by:', report.opened_by),
  ];
  if (closed) blocks.push(row('Closed:', report.closed_at), row('Closed by:', report.closed_by));
  blocks.push(
    row('First receipt:', report.first_receipt),
    row('Last receipt:', report.last_receipt),
    rule,
    row('Sales:', report.sales_count),
    row('Refunds:', report.refund_count),
    row('Gross:', money(report.gross)),
    row('Discounts:', money(report.discounts)),
    row('Refunded:', `-${money(report.refunds)}`),
    row('Net:', money(report.net), { bold: true }),
  );
  for (const { rate, tax } of report.tax_by_rate) blocks.push(row(`${taxLabel(rate)}:`, money(tax)));
  blocks.push(rule);
  for (const [method, total] of Object.entries(report.by_payment))
    blocks.push(row(`${method.toUpperCase()}:`, money(total)));
  blocks.push(rule, row('Float:', money(report.float)), row('Cash in:', money(report.cash_in)));
  blocks.push(row('Cash out:', money(report.cash_out)), row('Cash expected:', money(report.expected), { bold: true }));
  if (report.counted !== null) {
    blocks.push(row('Cash counted:', money(report.counted), { bold: true }));
    blocks.push(row(`${differenceLabel(report.difference)}:`, money(Math.abs(report.difference)), { bold: true }));
  }
  if (report.cash_moves.length > 0) {
    blocks.push(rule);
    for (const move of report.cash_moves) {
      blocks.push(row(`Cash ${move.type}: ${move.reason}`, money(move.amount), { size: 'small' }));
      blocks.push(line(`  ${move.at}`, { size: 'small' }));
    }
  }
  return blocks;
}

function newShiftId(platform) {
  return typeof platform.crypto?.randomUUID === 'function'
    ? platform.crypto.randomUUID()
    : `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

// The shift dialogs: Open Shift after a PIN sign-in, Cash In / Out, the
// blind Close Shift, and the X report in the shift summary.
export function shiftPart(platform) {
  const storage = platform.storage;
  const now = () => (typeof platform.now === 'function' ? platform.now() : Date.now());
  const save = (shift) => {
    if (shift) storage.setItem(SHIFT_KEY, JSON.stringify(shift));
    else storage.removeItem(SHIFT_KEY);
  };

  return {
    currentShift: readShift(storage),
    showOpenShiftModal: false,
    openingFloat: '',
    showCashMoveModal: false,
    cashMoveType: 'in',
    cashMoveAmount: '',
    cashMoveReason: '',
    showCloseShiftModal: false,
    closeShiftStep: 'count',
    countedTotal: '',
    denominationCounts: {},
    closedReport: null,
    // Over or short, as an amount without its sign (the label says which).
    get closedDifferenceText() {
      return moneyText(this.config?.currency, Math.abs(this.closedReport?.difference ?? 0));
    },
    shiftError: '',

    get shiftDenominations() {
      return denominationsFor(this.config?.currency);
    },

    // What the notes and coins typed so far add up to (0 while one is not a
    // whole number).
    get countedByNotes() {
      try {
        return countedFrom(this.denominationCounts);
      } catch {
        return 0;
      }
    },

    // The X report: the open shift's figures now, with the cash expected.
    get xReport() {
      if (!this.currentShift) return null;
      return shiftReport(this.currentShift, {
        store: this.config?.store_name,
        terminal: this.authStore?.terminal_name,
      });
    },

    differenceLabel,

    // The report's lines, for the dialogs and the printer alike.
    shiftReportBlocks(report) {
      return reportBlocks(report, this.config);
    },

    // After a PIN sign-in: a terminal without an open shift asks for one.
    offerShift() {
      if (this.currentShift) return;
      this.openingFloat = '';
      this.shiftError = '';
      this.showOpenShiftModal = true;
    },

    startShift(float) {
      const staff = this.authStore?.staff ?? null;
      this.currentShift = openShift({
        id: newShiftId(platform),
        openedAt: localIsoTime(now()),
        staff,
        float,
        storeId: this.authStore?.store?.id ?? null,
      });
      save(this.currentShift);
    },

    confirmOpenShift() {
      const text = String(this.openingFloat ?? '').trim();
      const float = text === '' ? 0 : Number(text);
      if (!Number.isFinite(float) || float < 0) {
        this.shiftError = 'The opening float is an amount of 0 or more.';
        return;
      }
      this.startShift(float);
      this.showOpenShiftModal = false;
      this.showToast('success', 'Shift Opened', `Opening float ${float.toFixed(2)}.`);
    },

    // A sale or refund joins the open shift; without one it opens one with a
    // float of 0 and says so, so no sale is refused for want of a shift.
    noteShiftRecord(record) {
      try {
        if (!this.currentShift) {
          this.startShift(0);
          this.showToast('info', 'Shift Opened', 'A shift was opened with a float of 0.');
        }
        const receipt = receiptNumberText(this.authStore?.terminal_id ?? null, record.sequence);
        const summary = recordSummary(record, { taxRate: this.config?.tax_rate ?? 0, receipt });
        this.currentShift = withRecord(this.currentShift, summary);
        save(this.currentShift);
      } catch {
        // The record itself is journaled; only the shift figures miss it.
        this.showToast('warning', 'Shift Not Updated', 'The shift figures could not be stored.');
      }
    },

    openCashMove() {
      if (!this.isAuthenticated) return;
      this.cashMoveType = 'in';
      this.cashMoveAmount = '';
      this.cashMoveReason = '';
      this.shiftError = '';
      this.showCashMoveModal = true;
    },

    async confirmCashMove() {
      if (!this.currentShift) this.startShift(0);
      if (String(this.cashMoveReason ?? '').trim() === '') {
        this.shiftError = 'Give a reason for the cash move.';
        return;
      }
      try {
        this.currentShift = withCashMove(this.currentShift, {
          type: this.cashMoveType,
          amount: this.cashMoveAmount,
          reason: this.cashMoveReason,
          at: localIsoTime(now()),
        });
      } catch (error) {
        this.shiftError = error.message;
        return;
      }
      save(this.currentShift);
      this.showCashMoveModal = false;
      const title = this.cashMoveType === 'in' ? 'Cash In' : 'Cash Out';
      this.showToast('success', title, `${Number(this.cashMoveAmount).toFixed(2)}: ${this.cashMoveReason}`);
      await this.openDrawerFor(DRAWER_CAUSE.cashMove);
    },

    openCloseShift() {
      if (!this.isAuthenticated) return;
      if (!this.currentShift) {
        this.showToast('info', 'No Open Shift', 'There is no shift to close on this terminal.');
        return;
      }
      this.closeShiftStep = 'count';
      this.countedTotal = '';
      this.denominationCounts = {};
      this.closedReport = null;
      this.shiftError = '';
      this.showCloseShiftModal = true;
    },

    // The blind count: nothing expected is shown before this. A typed total
    // wins over the notes and coins.
    async confirmCount() {
      const typed = String(this.countedTotal ?? '').trim();
      let counted;
      try {
        counted = typed === '' ? countedFrom(this.denominationCounts) : Number(typed);
      } catch (error) {
        this.shiftError = error.message;
        return;
      }
      if (!Number.isFinite(counted) || counted < 0) {
        this.shiftError = 'The counted cash is an amount of 0 or more.';
        return;
      }
      const shift = this.currentShift;
      const staff = this.authStore?.staff ?? null;
      const closedAt = localIsoTime(now());
      const report = shiftReport(shift, {
        closedAt,
        closedBy: staff,
        counted,
        store: this.config?.store_name,
        terminal: this.authStore?.terminal_name,
      });
      const record = shiftRecord(shift, report, { closedAt, closedBy: staff, storeId: this.authStore?.store?.id });
      this.currentShift = null;
      save(null);
      this.closedReport = report;
      this.closeShiftStep = 'result';
      await this.sendShiftRecord(record);
      await this.printShiftReport(report);
    },

    // Through the journal and the queue, like a sale. A back office without
    // the route answers 404: the record stays queued and sales go on.
    async sendShiftRecord(record) {
      try {
        await this.journalSale(record);
        const outcome = await postSale(platform, saleTarget(this.authStore), record);
        if (outcome.state !== 'fresh') {
          record.state = outcome.state;
          this.add_pending(record);
        }
        this.settleSale(record.transaction_id, outcome.state === 'fresh').catch(() => {});
      } catch {
        try {
          this.add_pending(record);
        } catch {
          // Kept in the journal; the queue takes it back at the next start.
        }
      }
    },

    // On the receipt printer when there is one, else through the print
    // dialog (the report's printable layout).
    async printShiftReport(report = this.closedReport ?? this.xReport) {
      if (!report) return;
      if (this.hasReceiptPrinter) await this.printBlocksOnPrinter(reportBlocks(report, this.config));
      else platform.print?.();
    },

    finishCloseShift() {
      this.showCloseShiftModal = false;
      this.closedReport = null;
    },
  };
}
