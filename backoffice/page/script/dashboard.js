// The dashboard: today beside the same weekday a week before, sales per
// hour today, daily totals over 30 days, the best sellers, low stock,
// terminals and receipts missing from a terminal's numbering. Refreshes by
// itself while it shows.

import { change, count, dateTime, dayLabel, hourRange, money, paymentName, weekday } from './format.js';
import { itemsOf } from './shared.js';
import { hashParams } from './screens.js';

export const REFRESH_MS = 30_000;

const PAYMENT_ORDER = ['cash', 'card', 'qr'];

function paymentMethods(today, before) {
  const seen = new Set([...Object.keys(today ?? {}), ...Object.keys(before ?? {})]);
  const known = PAYMENT_ORDER.filter((method) => seen.has(method) || method !== 'qr');
  return [...known, ...[...seen].filter((method) => !PAYMENT_ORDER.includes(method)).sort()];
}

function card(key, label, kind, today, before) {
  const text = kind === 'money' ? money : count;
  const moved = change(today, before);
  // "(+12.5%)", "(new)": what the change is, set apart from the figure before it.
  return { key, label, today: text(today), before: text(before), change: moved, changeText: moved ? `(${moved})` : '' };
}

// The figures of one day beside the week before's, as the cards show them.
export function figureCards(today = {}, before = {}) {
  const cards = [
    card('sales', 'Sales', 'count', today.sales, before.sales),
    card('items', 'Items sold', 'count', today.items, before.items),
    card('total', 'Total', 'money', today.total, before.total),
    card('average', 'Average sale', 'money', today.average, before.average),
    card('refunds', 'Refunds', 'money', today.refunds, before.refunds),
  ];
  for (const method of paymentMethods(today.by_payment, before.by_payment)) {
    cards.push(
      card(
        `pay-${method}`,
        `${paymentName(method)} payments`,
        'money',
        today.by_payment?.[method],
        before.by_payment?.[method],
      ),
    );
  }
  return cards;
}

// The 24 hours of the day, each with its sales and total; an hour the
// answer leaves out counts as none.
export function hourlySeries(hourly) {
  const byHour = new Map((hourly ?? []).map((entry) => [Number(entry.hour), entry]));
  const hours = Array.from({ length: 24 }, (_, hour) => hour);
  return {
    labels: hours.map(hourRange),
    sales: hours.map((hour) => Number(byHour.get(hour)?.sales ?? 0)),
    totals: hours.map((hour) => Number(byHour.get(hour)?.total ?? 0)),
  };
}

export function dailySeries(daily) {
  const days = [...(daily ?? [])].sort((a, b) => String(a.date).localeCompare(String(b.date)));
  return {
    dates: days.map((day) => day.date),
    labels: days.map((day) => dayLabel(day.date)),
    sales: days.map((day) => Number(day.sales ?? 0)),
    totals: days.map((day) => Number(day.total ?? 0)),
  };
}

// The whole answer of GET /dashboard as the screen and its charts use it.
export function shapeDashboard(answer) {
  const hourly = hourlySeries(answer?.hourly);
  const daily = dailySeries(answer?.daily);
  return {
    date: answer?.date ?? '',
    compareDate: answer?.compare_date ?? '',
    heading: answer?.date ? `${weekday(answer.date)} ${answer.date}` : '',
    comparing: answer?.compare_date ? `Compared with ${weekday(answer.compare_date)} ${answer.compare_date}` : '',
    cards: figureCards(answer?.today, answer?.week_before),
    hourly,
    daily,
    hourlyChart: {
      title: 'Sales per hour today',
      labels: hourly.labels.map((label) => label.slice(0, 2)),
      values: hourly.totals,
    },
    dailyChart: {
      title: 'Daily totals, last 30 days',
      labels: daily.dates.map((date) => date.slice(5)),
      values: daily.totals,
    },
    hourlyRows: hourly.labels.map((label, hour) => ({
      label,
      sales: count(hourly.sales[hour]),
      total: money(hourly.totals[hour]),
    })),
    dailyRows: daily.dates.map((date, i) => ({
      date,
      label: daily.labels[i],
      sales: count(daily.sales[i]),
      total: money(daily.totals[i]),
    })),
    topProducts: (answer?.top_products ?? []).slice(0, 10).map((product, i) => ({
      rank: i + 1,
      code: product.code ?? '',
      name: product.name ?? '',
      quantity: count(product.quantity),
      total: money(product.total),
    })),
    lowStock: (answer?.low_stock ?? []).map((product) => ({
      code: product.code ?? '',
      name: product.name ?? '',
      stock: String(product.stock ?? ''),
      lowStock: String(product.low_stock ?? ''),
    })),
    terminals: (answer?.terminals ?? []).map((terminal) => ({
      id: terminal.id,
      name: terminal.name ?? `Terminal ${terminal.id}`,
      store: terminal.store ?? '',
      lastSeen: terminal.last_seen ? dateTime(terminal.last_seen) : 'Never',
      stale: Boolean(terminal.stale),
      state: terminal.stale ? 'Not seen for over 10 minutes' : 'Online',
    })),
    missing: (answer?.missing_receipts ?? []).map((entry) => ({
      terminal: entry.terminal ?? '',
      count: count(entry.count ?? entry.missing?.length ?? 0),
      numbers: (entry.missing ?? []).join(', '),
    })),
  };
}

// How the panels name the day shown: "today" for the server's today (or
// before the answer names its day), else "on Thursday 2026-12-24".
export function dayWords(date, today) {
  return !date || date === today ? 'today' : `on ${weekday(date)} ${date}`;
}

/**
 * The dashboard's component. `charts.draw(id, chart)` draws a chart into
 * the element of that id (the browser's charts; the tests pass their own).
 */
export function createDashboard(shared, charts) {
  const { api, platform, screens, lookups, serverDay } = shared;
  return {
    loading: false,
    error: '',
    view: null,
    // The day shown: empty for the server's today; "#/dashboard?date=…"
    // opens another.
    day: '',
    // The server's today, as of the last refresh: no later day to choose.
    today: '',
    store: '',
    stores: [],
    timer: null,

    init() {
      screens.on('dashboard', { enter: () => this.enter(), leave: () => this.leave() });
    },

    enter() {
      this.leave();
      const wanted = hashParams(platform.location.hash).get('date');
      if (wanted) this.day = wanted;
      this.timer = platform.setInterval(() => this.refresh(), REFRESH_MS);
      lookups.stores().then(
        (stores) => {
          this.stores = stores;
        },
        () => {},
      );
      return this.refresh();
    },

    leave() {
      if (this.timer !== null) platform.clearInterval(this.timer);
      this.timer = null;
    },

    async refresh() {
      if (this.loading) return;
      this.loading = true;
      this.today = serverDay.today();
      try {
        const answer = await api.get('/dashboard', { date: this.day, store: this.store });
        const view = shapeDashboard(answer);
        view.hourlyChart.title = `Sales per hour ${dayWords(view.date, this.today)}`;
        this.view = view;
        this.error = '';
        charts.draw('dashboard-hourly-chart', this.view.hourlyChart);
        charts.draw('dashboard-daily-chart', this.view.dailyChart);
      } catch (error) {
        if (error.status === 401) this.leave();
        else this.error = error.message;
      } finally {
        this.loading = false;
      }
    },

    // The day field: the day shown (the server's, as its answer names it)
    // even while `day` is empty; choosing the server's today goes back to
    // following it.
    get pickedDay() {
      return this.day || this.view?.date || '';
    },
    set pickedDay(value) {
      this.day = value === serverDay.today() ? '' : value;
    },

    // "today", or "on Thursday 2026-12-24" for another day: the panels' titles.
    get dayWords() {
      return dayWords(this.view?.date, this.today);
    },
    get cardsLabel() {
      return `${this.dayWords === 'today' ? 'Today' : `The day (${this.heading})`} beside the same weekday a week before`;
    },
    get hourlyTitle() {
      return `Sales per hour ${this.dayWords}`;
    },
    get topTitle() {
      return `Best sellers ${this.dayWords}`;
    },
    get noTopText() {
      return this.dayWords === 'today' ? 'No sales yet today.' : `No sales ${this.dayWords}.`;
    },

    get heading() {
      return this.view?.heading ?? '';
    },
    get comparing() {
      return this.view?.comparing ?? '';
    },
    get cards() {
      return this.view?.cards ?? [];
    },
    get hourlyRows() {
      return this.view?.hourlyRows ?? [];
    },
    get dailyRows() {
      return this.view?.dailyRows ?? [];
    },
    get topProducts() {
      return this.view?.topProducts ?? [];
    },
    get lowStock() {
      return this.view?.lowStock ?? [];
    },
    get terminals() {
      return this.view?.terminals ?? [];
    },
    get missing() {
      return this.view?.missing ?? [];
    },
    get status() {
      return this.loading ? 'Updating…' : '';
    },
    get storeChoices() {
      return itemsOf(this.stores).map((store) => ({ value: String(store.id), label: store.name }));
    },
  };
}
