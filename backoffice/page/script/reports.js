// The reports screen: one day's report (the figures of `report`), the day's
// shifts with their cash differences, and a view to print.

import { count, dateTime, money, paymentName, weekday } from './format.js';
import { itemsOf } from './shared.js';

function rateText(rate) {
  return `${+(Number(rate) * 100).toFixed(2)}%`;
}

// The report's JSON as labelled lines.
export function reportLines(report) {
  if (!report) return [];
  const lines = [
    { label: 'Sales', value: count(report.sales) },
    { label: 'Items sold', value: count(report.items) },
    { label: 'Total', value: money(report.total) },
    { label: 'Refunds', value: `${count(report.refund_count)}, ${money(report.refunds)}` },
    { label: 'Net', value: money(report.net) },
  ];
  for (const [method, value] of Object.entries(report.by_payment ?? {})) {
    lines.push({ label: `${paymentName(method)} payments`, value: money(value) });
  }
  for (const [unit, quantity] of Object.entries(report.weight ?? {})) {
    lines.push({ label: `Sold in ${unit}`, value: Number(quantity).toFixed(3) });
  }
  lines.push({ label: 'Tax', value: money(report.tax?.total) });
  for (const entry of report.tax?.by_rate ?? []) {
    lines.push({ label: `Tax at ${rateText(entry.rate)}`, value: money(entry.tax) });
  }
  lines.push({ label: 'Flagged sales', value: count(report.flagged) });
  lines.push({ label: 'Missing receipts', value: count(report.missing_receipts) });
  lines.push({ label: 'Shifts closed', value: count(report.shifts) });
  lines.push({ label: 'Cash over/short', value: money(report.cash_difference) });
  return lines;
}

export function shiftRows(shifts) {
  return itemsOf(shifts).map((shift) => {
    const difference = Number(shift.difference ?? 0);
    return {
      id: shift.id,
      terminal: shift.terminal ?? '',
      opened: dateTime(shift.opened_at),
      closed: shift.closed_at ? dateTime(shift.closed_at) : 'Open',
      float: money(shift.float),
      expected: money(shift.expected),
      counted: money(shift.counted),
      difference: money(shift.difference),
      differenceNote: difference > 0 ? 'over' : difference < 0 ? 'short' : '',
      sales: count(shift.sales),
      net: money(shift.net),
    };
  });
}

export function createReports(shared) {
  const { api, platform, screens, lookups, serverDay } = shared;
  return {
    // The day asked for: the server's today unless the owner chose another.
    date: '',
    defaultDate: '',
    // The server's today when the screen was entered: no later day to choose.
    today: '',
    store: '',
    stores: [],
    lines: [],
    shifts: [],
    shownDate: '',
    loading: false,
    error: '',

    init() {
      screens.on('reports', { enter: () => this.enter() });
    },

    enter() {
      // A day the owner chose stays; the default follows the server's today
      // (the next morning, it is the next day).
      this.today = serverDay.today();
      if (this.date === this.defaultDate) {
        this.defaultDate = this.today;
        this.date = this.defaultDate;
      }
      lookups.stores().then(
        (stores) => {
          this.stores = stores.map((s) => ({ value: String(s.id), label: s.name }));
        },
        () => {},
      );
      return this.load();
    },

    async load() {
      if (!/^\d{4}-\d{2}-\d{2}$/.test(this.date)) {
        this.error = 'Choose a day.';
        return;
      }
      this.loading = true;
      try {
        const query = { date: this.date, store: this.store };
        const [report, shifts] = await Promise.all([api.get('/report', query), api.get('/shifts', query)]);
        this.lines = reportLines(report);
        this.shifts = shiftRows(shifts);
        this.shownDate = `${weekday(report?.date ?? this.date)} ${report?.date ?? this.date}`;
        this.error = '';
      } catch (error) {
        if (error.status !== 401) this.error = error.message;
      } finally {
        this.loading = false;
      }
    },

    get storeName() {
      return this.stores.find((s) => s.value === this.store)?.label ?? 'All stores';
    },
    get noShifts() {
      return !this.loading && this.shifts.length === 0;
    },

    print() {
      platform.print();
    },
  };
}
