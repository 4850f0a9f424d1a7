// The sales screen: the filters (days, store, terminal, staff, payment
// method, flagged only), a page of sales at a time, one sale's lines, and a
// CSV of everything the filters show.

import { count, dateTime, money, paymentName } from './format.js';
import { itemsOf } from './shared.js';
import { createDownload } from './saved-file.js';

export const PAGE_SIZE = 50;

export function emptyFilters() {
  return { from: '', to: '', store: '', terminal: '', staff: '', payment: '', flagged: false };
}

// The query of the filters (left-out values are not sent), with paging
// when offset is given.
export function salesQuery(filters, offset, limit = PAGE_SIZE) {
  const query = {
    from: filters.from,
    to: filters.to,
    store: filters.store,
    terminal: filters.terminal,
    staff: filters.staff,
    payment: filters.payment,
    flagged: filters.flagged ? 1 : '',
  };
  if (offset !== undefined) Object.assign(query, { offset, limit });
  return query;
}

// What is wrong with the filters before they are sent, or "".
export function filterProblem(filters) {
  if (filters.from && filters.to && filters.from > filters.to) return 'The first day is after the last day.';
  return '';
}

function saleType(sale) {
  if (sale.type === 'refund' || sale.refund_of) return 'Refund';
  return 'Sale';
}

export function saleRow(sale) {
  return {
    id: sale.transaction_id,
    soldAt: dateTime(sale.sold_at),
    receipt: sale.receipt ?? '',
    store: sale.store ?? '',
    terminal: sale.terminal ?? '',
    staff: sale.staff ?? '',
    payment: paymentName(sale.payment_method),
    total: money(sale.total),
    terminalId: sale.terminal_id ?? '',
    type: saleType(sale),
    flags: (sale.flags ?? []).map((flag) => (typeof flag === 'string' ? flag : (flag?.flag ?? ''))).join(', '),
  };
}

export function saleDetail(sale) {
  const row = saleRow(sale);
  return {
    ...row,
    // A register that does not number its receipts leaves none to show.
    receipt: row.receipt || 'Not numbered',
    receivedAt: dateTime(sale.received_at),
    refundOf: sale.refund_of ?? '',
    lines: (sale.lines ?? []).map((line) => ({
      code: line.code ?? '',
      name: line.name ?? '',
      quantity: `${line.quantity ?? ''}${line.unit && line.unit !== 'pcs' ? ` ${line.unit}` : ''}`,
      price: money(line.price),
      discount: Number(line.discount) ? money(line.discount) : '',
      amount: money(line.amount),
    })),
  };
}

// "Sales 51–100 of 230" for a page.
export function pageText(offset, shown, total) {
  if (total === 0) return 'No sales match.';
  return `Sales ${offset + 1}–${offset + shown} of ${count(total)}`;
}

export function createSales(shared) {
  const { api, screens, lookups, serverDay } = shared;
  return {
    filters: emptyFilters(),
    applied: emptyFilters(),
    offset: 0,
    rows: [],
    total: 0,
    sum: '',
    loading: false,
    error: '',
    stores: [],
    terminals: [],
    staff: [],
    detail: null,
    detailOpen: false,
    detailLoading: false,
    detailError: '',
    // The server's today as the screen was entered: no later day to choose.
    today: '',
    csv: createDownload(shared, { saveId: 'sales-csv-save', preparing: 'Preparing the CSV…' }),

    init() {
      screens.on('sales', { enter: () => this.enter() });
    },

    enter() {
      this.today = serverDay.today();
      Promise.all([lookups.stores(), lookups.terminals(), lookups.staff()]).then(
        ([stores, terminals, staff]) => {
          this.stores = stores.map((s) => ({ value: String(s.id), label: s.name }));
          this.terminals = terminals.map((t) => ({ value: String(t.id), label: t.name ?? `Terminal ${t.id}` }));
          this.staff = staff.map((s) => ({ value: String(s.id), label: s.name }));
        },
        () => {},
      );
      return this.load();
    },

    search() {
      this.error = filterProblem(this.filters);
      if (this.error) return Promise.resolve();
      this.applied = { ...this.filters };
      this.offset = 0;
      // A file made for other filters is not what the list shows any more.
      this.csv.forget();
      return this.load();
    },

    clear() {
      this.filters = emptyFilters();
      return this.search();
    },

    // The server's today (not the browser's), the other filters kept.
    showToday() {
      this.today = serverDay.today();
      this.filters = { ...this.filters, from: this.today, to: this.today };
      return this.search();
    },

    async load() {
      this.loading = true;
      try {
        const answer = await api.get('/sales', salesQuery(this.applied, this.offset));
        this.rows = itemsOf(answer).map(saleRow);
        this.total = Number(answer?.total ?? this.rows.length);
        this.sum = answer?.sum !== undefined ? money(answer.sum) : '';
        this.error = '';
      } catch (error) {
        if (error.status !== 401) this.error = error.message;
      } finally {
        this.loading = false;
      }
    },

    next() {
      if (!this.hasNext) return Promise.resolve();
      this.offset += PAGE_SIZE;
      return this.load();
    },
    previous() {
      if (!this.hasPrevious) return Promise.resolve();
      this.offset = Math.max(0, this.offset - PAGE_SIZE);
      return this.load();
    },
    get hasNext() {
      return this.offset + this.rows.length < this.total;
    },
    get hasPrevious() {
      return this.offset > 0;
    },
    get noNext() {
      return !this.hasNext || this.loading;
    },
    get noPrevious() {
      return !this.hasPrevious || this.loading;
    },
    get pageText() {
      return pageText(this.offset, this.rows.length, this.total);
    },
    get sumText() {
      return this.sum ? `All matching, refunds taken off: ${this.sum}` : '';
    },

    // One sale; its terminal too, since two terminals' ids could meet.
    async open(id, terminal = '') {
      this.detail = null;
      this.detailError = '';
      this.detailOpen = true;
      this.detailLoading = true;
      try {
        this.detail = saleDetail(await api.get(`/sales/${encodeURIComponent(id)}`, { terminal }));
      } catch (error) {
        this.detailError = error.message;
      } finally {
        this.detailLoading = false;
      }
    },
    closeDetail() {
      this.detailOpen = false;
    },

    // Everything the list shows (the applied filters, every page) as the
    // command line's CSV.
    downloadCsv() {
      return this.csv.fetch('/sales.csv', { query: salesQuery(this.applied), fallbackName: 'sales.csv' });
    },
  };
}
