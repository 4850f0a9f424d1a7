// The owner's page's screens as logic: the dashboard's shaping of its answer
// for the cards, charts and their tables, its refreshing while it shows; the
// sales filters and paging; the report's lines.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { REFRESH_MS, createDashboard, shapeDashboard } from '../../backoffice/page/script/dashboard.js';
import {
  createSales,
  salesQuery,
  emptyFilters,
  filterProblem,
  saleRow,
  saleDetail,
} from '../../backoffice/page/script/sales.js';
import { reportLines, shiftRows } from '../../backoffice/page/script/reports.js';
import { createScreenSwitch } from '../../backoffice/page/script/screens.js';
import { createBackup } from '../../backoffice/page/script/backup.js';
import { createLookups } from '../../backoffice/page/script/shared.js';
import { createServerDay } from '../../backoffice/page/script/server-day.js';

const FIGURES = {
  today: { sales: 4, items: 9, total: 61.3, average: 15.33, refunds: 2.5, by_payment: { cash: 20.1, card: 41.2 } },
  week_before: { sales: 2, items: 3, total: 30.65, average: 15.33, refunds: 0, by_payment: { cash: 30.65, qr: 0 } },
};

const ANSWER = {
  date: '2026-03-14',
  compare_date: '2026-03-07',
  ...FIGURES,
  // Hours the server sent out of order, and most left out.
  hourly: [
    { hour: 14, sales: 1, total: 41.2 },
    { hour: 9, sales: 3, total: 20.1 },
  ],
  daily: [
    { date: '2026-03-14', sales: 4, total: 61.3 },
    { date: '2026-03-13', sales: 0, total: 0 },
  ],
  top_products: Array.from({ length: 12 }, (_, i) => ({
    code: `P${i}`,
    name: `Product ${i}`,
    quantity: 12 - i,
    total: 1.1,
  })),
  low_stock: [{ product_id: 3, code: 'MILK', name: 'Milk', stock: 0, low_stock: 5 }],
  terminals: [
    { id: 1, name: 'Till 1', store: 'High Street', last_seen: '2026-03-14T09:59:00+01:00', stale: false },
    { id: 2, name: 'Till 2', store: 'High Street', last_seen: null, stale: true },
  ],
  missing_receipts: [{ terminal: 'Till 1', missing: [17, 18, 20], count: 3 }],
};

describe('dashboard shaping', () => {
  it("sets each of today's figures beside the week before's, money to the cent", () => {
    const view = shapeDashboard(ANSWER);
    const cards = Object.fromEntries(view.cards.map((card) => [card.key, [card.today, card.before, card.change]]));
    assert.deepEqual(cards, {
      sales: ['4', '2', '+100%'],
      items: ['9', '3', '+200%'],
      total: ['61.30', '30.65', '+100%'],
      average: ['15.33', '15.33', '0%'],
      refunds: ['2.50', '0.00', 'new'],
      'pay-cash': ['20.10', '30.65', '-34.4%'],
      'pay-card': ['41.20', '0.00', 'new'],
      'pay-qr': ['0.00', '0.00', ''],
    });
    assert.deepEqual(
      view.cards.filter((card) => card.key === 'refunds' || card.key === 'pay-qr').map((card) => card.changeText),
      ['(new)', ''],
      'the change set apart from the figure before it, nothing when there is none',
    );
    assert.equal(view.heading, 'Saturday 2026-03-14');
    assert.equal(view.comparing, 'Compared with Saturday 2026-03-07');
  });

  it('gives the hourly chart all 24 hours in order, with the table of the same points', () => {
    const view = shapeDashboard(ANSWER);
    assert.equal(view.hourlyChart.values.length, 24);
    assert.equal(view.hourlyChart.values[9], 20.1);
    assert.equal(view.hourlyChart.values[14], 41.2);
    assert.equal(view.hourlyChart.values.filter((value) => value !== 0).length, 2);
    assert.deepEqual(view.hourlyChart.labels.slice(0, 3), ['00', '01', '02']);
    assert.equal(view.hourlyRows.length, 24);
    assert.deepEqual(view.hourlyRows[9], { label: '09:00–10:00', sales: '3', total: '20.10' });
    assert.deepEqual(view.hourlyRows[23], { label: '23:00–00:00', sales: '0', total: '0.00' });
    view.hourlyRows.forEach((row, hour) => assert.equal(row.total, view.hourlyChart.values[hour].toFixed(2)));
  });

  it('orders the daily totals by day, labelled without a zone', () => {
    const view = shapeDashboard(ANSWER);
    assert.deepEqual(view.dailyChart.labels, ['03-13', '03-14']);
    assert.deepEqual(view.dailyChart.values, [0, 61.3]);
    assert.deepEqual(
      view.dailyRows.map((row) => [row.label, row.total]),
      [
        ['Fri 13 Mar', '0.00'],
        ['Sat 14 Mar', '61.30'],
      ],
    );
  });

  it('keeps ten best sellers, and marks terminals not seen lately or ever', () => {
    const view = shapeDashboard(ANSWER);
    assert.equal(view.topProducts.length, 10);
    assert.deepEqual(view.topProducts[0], { rank: 1, code: 'P0', name: 'Product 0', quantity: '12', total: '1.10' });
    assert.deepEqual(
      view.terminals.map((t) => [t.name, t.lastSeen, t.stale]),
      [
        ['Till 1', '2026-03-14 09:59', false],
        ['Till 2', 'Never', true],
      ],
    );
    assert.deepEqual(view.missing, [{ terminal: 'Till 1', count: '3', numbers: '17, 18, 20' }]);
    assert.deepEqual(view.lowStock, [{ code: 'MILK', name: 'Milk', stock: '0', lowStock: '5' }]);
  });

  it('shows an empty day as zeros rather than failing', () => {
    const view = shapeDashboard({ date: '2026-03-14' });
    assert.equal(view.hourlyChart.values.length, 24);
    assert.ok(view.cards.every((card) => card.today === '0' || card.today === '0.00'));
    assert.deepEqual([view.topProducts, view.terminals, view.missing], [[], [], []]);
  });
});

// An API stand-in answering by path; keeps the queries it was asked.
function fakeApi(answers) {
  const asked = [];
  return {
    asked,
    async get(path, query) {
      asked.push({ path, query });
      const answer = answers[path];
      if (answer instanceof Error) throw answer;
      return typeof answer === 'function' ? answer(query) : answer;
    },
  };
}

function fakeTimers() {
  const timers = new Map();
  let next = 1;
  return {
    timers,
    setInterval: (fn, ms) => {
      timers.set(next, { fn, ms });
      return next++;
    },
    clearInterval: (id) => timers.delete(id),
  };
}

describe('dashboard refreshing', () => {
  it('loads on entering, refreshes every 30 s while shown, and stops when left', async () => {
    const api = fakeApi({ '/dashboard': ANSWER, '/stores': { items: [{ id: 1, name: 'High Street' }] } });
    const timers = fakeTimers();
    const drawn = [];
    const screens = createScreenSwitch();
    const platform = { ...timers, location: { hash: '#/dashboard?date=2026-03-14' } };
    const dashboard = createDashboard(
      { api, platform, screens, lookups: createLookups(api), serverDay: createServerDay({ now: () => 0 }) },
      {
        draw: (id, chart) => drawn.push([id, chart.values.length]),
      },
    );
    dashboard.init();
    screens.show('dashboard');
    await dashboard.refresh();
    assert.deepEqual(
      api.asked.find((call) => call.path === '/dashboard'),
      { path: '/dashboard', query: { date: '2026-03-14', store: '' } },
    );
    assert.equal(dashboard.cards.length, 8);
    assert.deepEqual(drawn.slice(0, 2), [
      ['dashboard-hourly-chart', 24],
      ['dashboard-daily-chart', 2],
    ]);
    assert.equal(timers.timers.size, 1);
    const [timer] = timers.timers.values();
    assert.equal(timer.ms, REFRESH_MS);
    const before = api.asked.filter((call) => call.path === '/dashboard').length;
    await timer.fn();
    assert.equal(api.asked.filter((call) => call.path === '/dashboard').length, before + 1);
    screens.show('sales');
    assert.equal(timers.timers.size, 0, 'no refreshing behind another screen');
    screens.show('dashboard');
    screens.show('dashboard');
    assert.equal(timers.timers.size, 1, 'one timer however often it is entered');
  });

  it("shows the server's message and keeps the last figures when a refresh fails", async () => {
    let fail = false;
    const api = fakeApi({
      '/dashboard': () => {
        if (fail) throw Object.assign(new Error('The back office could not answer.'), { status: 500 });
        return ANSWER;
      },
      '/stores': { items: [] },
    });
    const dashboard = createDashboard(
      {
        api,
        platform: { ...fakeTimers(), location: { hash: '' } },
        screens: createScreenSwitch(),
        lookups: createLookups(api),
        serverDay: createServerDay({ now: () => 0 }),
      },
      { draw: () => {} },
    );
    await dashboard.refresh();
    fail = true;
    await dashboard.refresh();
    assert.equal(dashboard.error, 'The back office could not answer.');
    assert.equal(dashboard.cards[0].today, '4');
    assert.equal(dashboard.loading, false);
  });
});

describe('sales filters and paging', () => {
  it('sends only the filters that are set, flagged as 1', () => {
    assert.deepEqual(salesQuery(emptyFilters()), {
      from: '',
      to: '',
      store: '',
      terminal: '',
      staff: '',
      payment: '',
      flagged: '',
    });
    const query = salesQuery({ ...emptyFilters(), from: '2026-03-01', payment: 'card', flagged: true }, 50);
    assert.equal(query.flagged, 1);
    assert.equal(query.offset, 50);
    assert.equal(query.limit, 50);
    assert.equal(
      filterProblem({ ...emptyFilters(), from: '2026-03-02', to: '2026-03-01' }),
      'The first day is after the last day.',
    );
    assert.equal(filterProblem({ ...emptyFilters(), from: '2026-03-01', to: '2026-03-01' }), '');
  });

  it('writes a sale and its lines as the list and the dialog show them', () => {
    const sale = {
      transaction_id: 'a1',
      sold_at: '2026-03-14T09:10:00+01:00',
      received_at: '2026-03-14T09:10:02+01:00',
      terminal: 'Till 1',
      terminal_id: 4,
      payment_method: 'qr',
      total: 7,
      flags: ['total', { flag: 'clock', sold_at: 'x' }],
      receipt: '4-000012',
      type: 'refund',
      refund_of: 'a0',
      lines: [
        { code: 'APL', name: 'Apples', quantity: 1.25, unit: 'kg', price: 2.4, discount: 0, amount: 3 },
        { code: 'JUI', name: 'Juice', quantity: 2, unit: 'pcs', price: 2, discount: 0.5, amount: 3.5 },
      ],
    };
    const row = saleRow(sale);
    assert.deepEqual(
      [row.soldAt, row.payment, row.total, row.type, row.flags, row.terminalId],
      ['2026-03-14 09:10', 'QR', '7.00', 'Refund', 'total, clock', 4],
    );
    const detail = saleDetail(sale);
    assert.deepEqual(
      detail.lines.map((line) => [line.quantity, line.price, line.discount, line.amount]),
      [
        ['1.25 kg', '2.40', '', '3.00'],
        ['2', '2.00', '0.50', '3.50'],
      ],
    );
    assert.equal(detail.receipt, '4-000012');
    assert.equal(saleDetail({ ...sale, receipt: null }).receipt, 'Not numbered', 'not an empty line in the dialog');
    assert.equal(saleRow({ ...sale, receipt: null }).receipt, '', 'the list leaves the cell empty');
  });

  it('pages through what the filters show, and the CSV takes the same filters without paging', async () => {
    const sales = Array.from({ length: 120 }, (_, i) => ({
      transaction_id: `t${i}`,
      total: 1,
      payment_method: 'cash',
    }));
    const api = {
      ...fakeApi({
        '/sales': (query) => ({
          items: sales.slice(query.offset, query.offset + query.limit),
          total: sales.length,
          sum: 120,
        }),
        '/stores': [],
        '/terminals': [],
        '/staff': [],
      }),
      async download(path, options) {
        this.downloaded = { path, query: options.query };
        return { blob: 'csv', name: 'sales.csv', bytes: 3 };
      },
    };
    const urls = [];
    const screen = createSales({
      api,
      platform: {
        fileUrl: (blob) => `blob:${urls.push(blob)}`,
        forgetFileUrl: (url) => urls.splice(Number(url.slice(5)) - 1, 1, null),
        focus: () => {},
      },
      screens: createScreenSwitch(),
      lookups: createLookups(api),
    });
    screen.filters.payment = 'cash';
    await screen.search();
    assert.equal(screen.rows.length, 50);
    assert.equal(screen.pageText, 'Sales 1–50 of 120');
    assert.equal(screen.sumText, 'All matching, refunds taken off: 120.00');
    await screen.next();
    await screen.next();
    assert.equal(screen.pageText, 'Sales 101–120 of 120');
    assert.equal(screen.hasNext, false);
    await screen.next();
    assert.equal(screen.offset, 100, 'no page past the end');
    screen.filters.payment = 'card';
    await screen.downloadCsv();
    assert.equal(api.downloaded.path, '/sales.csv');
    assert.equal(api.downloaded.query.payment, 'cash', 'what the list shows, not what is typed but not applied');
    assert.equal(api.downloaded.query.offset, undefined);
    assert.deepEqual(
      [screen.csv.file.url, screen.csv.file.name, screen.csv.file.label],
      ['blob:1', 'sales.csv', 'Save sales.csv'],
    );
    await screen.previous();
    assert.equal(screen.pageText, 'Sales 51–100 of 120');
    assert.equal(screen.csv.file.ready, true, 'paging keeps the file: the same filters');
    await screen.search();
    assert.equal(screen.csv.file.ready, false, 'new filters, no file of the old ones on offer');
    assert.deepEqual(urls, [null], 'and its address is let go');
  });
});

describe('report lines', () => {
  it("lists the report's figures as the command's text does", () => {
    const lines = reportLines({
      date: '2026-03-14',
      sales: 4,
      items: 9,
      total: 61.3,
      by_payment: { cash: 20.1, card: 41.2 },
      tax: { total: 5.11, by_rate: [{ rate: 0.2, tax: 5.11 }] },
      flagged: 1,
      missing_receipts: 0,
      refund_count: 1,
      refunds: 2.5,
      net: 58.8,
      shifts: 1,
      cash_difference: -0.5,
      weight: { kg: 1.25 },
    });
    const byLabel = Object.fromEntries(lines.map((line) => [line.label, line.value]));
    assert.equal(byLabel.Total, '61.30');
    assert.equal(byLabel.Refunds, '1, 2.50');
    assert.equal(byLabel.Net, '58.80');
    assert.equal(byLabel['Cash payments'], '20.10');
    assert.equal(byLabel['Tax at 20%'], '5.11');
    assert.equal(byLabel['Sold in kg'], '1.250');
    assert.equal(byLabel['Cash over/short'], '-0.50');
  });

  it('says whether a shift was over or short', () => {
    const rows = shiftRows([
      { id: 1, difference: -0.5, closed_at: '2026-03-14T18:00:00+01:00' },
      { id: 2, difference: 0.2, closed_at: null },
      { id: 3, difference: 0 },
    ]);
    assert.deepEqual(
      rows.map((row) => [row.difference, row.differenceNote, row.closed]),
      [
        ['-0.50', 'short', '2026-03-14 18:00'],
        ['0.20', 'over', 'Open'],
        ['0.00', '', 'Open'],
      ],
    );
  });
});

describe('backup', () => {
  it('shows progress, then offers the copy to save; a refusal says why and offers nothing', async () => {
    const progress = [];
    let refuse = false;
    const api = {
      async download(path, { onProgress }) {
        assert.equal(path, '/backup');
        if (refuse) throw Object.assign(new Error('The copy could not be made.'), { status: 500 });
        onProgress(1024, 4096);
        progress.push(backup.copy.progress);
        return { blob: 'copy', name: 'tarvik-backup-2026-03-14.db', bytes: 4096 };
      },
    };
    const focused = [];
    const forgotten = [];
    const backup = createBackup({
      api,
      platform: {
        fileUrl: () => 'blob:copy',
        forgetFileUrl: (url) => forgotten.push(url),
        focus: (id) => focused.push(id),
      },
    });
    await backup.download();
    assert.deepEqual(progress, ['Downloading… 1,024 of 4,096 bytes']);
    assert.equal(backup.copy.file.label, 'Save tarvik-backup-2026-03-14.db');
    assert.equal(backup.copy.done, 'The copy is ready (4.0 KB). Save it somewhere other than this server.');
    assert.deepEqual(focused, ['backup-save'], 'the keyboard lands on the Save link');
    assert.equal(backup.copy.working, false);
    refuse = true;
    await backup.download();
    assert.equal(backup.copy.error, 'The copy could not be made.');
    assert.equal(backup.copy.file.ready, false);
    assert.deepEqual(forgotten, ['blob:copy']);
    assert.equal(backup.copy.progress, '');
  });
});
