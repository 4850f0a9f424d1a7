// GET /admin/api/dashboard against a database of a year of sales over the
// demo's 3 stores, 500,000 sales, and against a tenth of that: 50,000 sales
// at the same pace, over the last tenth of the year (so the days the
// dashboard shows hold the same sales, and the ratio is what the rest of the
// year costs). The sales are written straight
// into the database (the sqlite3 shell, or psql on PostgreSQL when
// TARVIK_TEST_POSTGRES names a cluster), in one transaction, before the server
// starts; the dashboard is then asked for its last day, for all stores and
// for one. Prints the medians of several answers and the ratio between the
// two sizes.
import { spawnSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BACKOFFICE, freshPostgresDatabase, startBackoffice } from '../../tests/support/backoffice.js';

const RUNS = Number(process.env.BENCH_RUNS || 7);
const SIZES = [500_000, 50_000];
const TERMINALS = 6;
const YEAR = 365 * 24 * 60 * 60;
const PASSWORD = 'bench-password-42';

function run(command, args, input) {
  const done = spawnSync(command, args, { input, encoding: 'utf8', maxBuffer: 1 << 26 });
  if (done.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${done.stderr || done.stdout}`);
  return done.stdout;
}

const POSTGRES = Boolean(process.env.TARVIK_TEST_POSTGRES);
// A terminal's key: any 32 distinct bytes.
const KEY = POSTGRES ? "decode(md5(t.i::text) || md5(t.i::text), 'hex')" : 'randomblob(32)';

// Terminals two to a store, then `count` sales spread evenly over the year to
// `end` (a tenth of the year for a tenth of the sales), each numbered on its terminal (a few numbers never arrive), with one
// to four items.
function seedSql(count, end) {
  return `
BEGIN;
INSERT INTO terminals (key_hash, name, finger_print, client, runtime, is_safe, created_at, store_id)
  WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < ${TERMINALS - 1}),
       shops AS (SELECT id, ROW_NUMBER() OVER (ORDER BY id) - 1 AS k FROM stores)
  SELECT ${KEY}, 'Bench till ' || (t.i + 1), 'bench-' || t.i, 'bench', 'bench', 1, ${end}, shops.id
  FROM t JOIN shops ON shops.k = t.i % 3;
INSERT INTO sales (terminal_id, transaction_id, staff_id, payment_method, subtotal_cents, discount_total_cents,
                   total_cents, payload, content_digest, received_at, flags, sold_at, store_id, sequence, chain,
                   tax_rate)
  WITH RECURSIVE n(i) AS (SELECT CAST(0 AS BIGINT) UNION ALL SELECT i + 1 FROM n WHERE i < ${count - 1}),
       tills AS (SELECT id, store_id, ROW_NUMBER() OVER (ORDER BY id) - 1 AS k FROM terminals WHERE client = 'bench')
  SELECT tills.id, 'bench-' || n.i, 1, CASE n.i % 3 WHEN 0 THEN 'cash' WHEN 1 THEN 'card' ELSE 'qr' END,
         250 * (1 + n.i % 4), 0, 250 * (1 + n.i % 4), '{}', '', ${end} - (${count} - n.i) * ${YEAR} / ${SIZES[0]},
         '[]', ${end} - (${count} - n.i) * ${YEAR} / ${SIZES[0]}, tills.store_id, n.i / ${TERMINALS} + 1, NULL, 0
  FROM n JOIN tills ON tills.k = n.i % ${TERMINALS} WHERE n.i % 997 <> 500;
INSERT INTO sale_items (sale_id, product_id, quantity_milli, price_cents, discount_cents)
  SELECT id, 1 + id % (SELECT COUNT(*) FROM products), 1000 * (1 + id % 4), 250, 0 FROM sales;
UPDATE products SET low_stock = available_stock_milli / 1000 + 1 WHERE id % 5 = 0;
COMMIT;
ANALYZE;
`;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function signIn(server) {
  const response = await fetch(`${server.url}/admin/api/session`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'owner@example.com', password: PASSWORD }),
  });
  if (response.status !== 200) throw new Error(`sign-in answered ${response.status}`);
  const cookie = response.headers.get('set-cookie').split(';')[0];
  return cookie;
}

async function timeDashboard(server, cookie, query) {
  const times = [];
  let answer = null;
  for (let i = 0; i < RUNS; i += 1) {
    const started = process.hrtime.bigint();
    const response = await fetch(`${server.url}/admin/api/dashboard${query}`, { headers: { Cookie: cookie } });
    answer = await response.json();
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
    if (response.status !== 200) throw new Error(`dashboard answered ${response.status}: ${answer.message}`);
  }
  return { ms: median(times), answer };
}

async function measure(count) {
  const dir = await mkdtemp(join(tmpdir(), 'tarvik-dashboard-'));
  const db = freshPostgresDatabase() ?? join(dir, 'shop.db');
  try {
    const seeding = await startBackoffice({ db, demo: true, testHooks: false });
    await seeding.stop();
    const end = Math.floor(Date.now() / 1000);
    const seedStarted = Date.now();
    if (POSTGRES) run('psql', [db, '-q', '-v', 'ON_ERROR_STOP=1'], seedSql(count, end));
    else run('sqlite3', [db], seedSql(count, end));
    const seedSeconds = (Date.now() - seedStarted) / 1000;
    run(BACKOFFICE, ['users', 'add', '--db', db, '--email', 'owner@example.com', '--name', 'Owner'], `${PASSWORD}\n`);
    const server = await startBackoffice({ db, demo: false, testHooks: false });
    try {
      const cookie = await signIn(server);
      const all = await timeDashboard(server, cookie, '');
      const one = await timeDashboard(server, cookie, '?store=1');
      return { count, seedSeconds, all, one };
    } finally {
      await server.stop();
    }
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

const results = [];
for (const count of SIZES) {
  const result = await measure(count);
  results.push(result);
  const today = result.all.answer.today;
  console.log(
    `${count} sales (seeded in ${result.seedSeconds.toFixed(1)} s): dashboard all stores ${result.all.ms.toFixed(1)} ms` +
      ` (the day: ${today.sales} sales, ${today.total} total), one store ${result.one.ms.toFixed(1)} ms,` +
      ` ${result.all.answer.missing_receipts.reduce((sum, t) => sum + t.count, 0)} receipts missing, median of ${RUNS}`,
  );
}
const [large, small] = results;
console.log(
  `${POSTGRES ? 'PostgreSQL' : 'SQLite'}: ratio ${large.count}/${small.count}: all stores ${(large.all.ms / small.all.ms).toFixed(2)},` +
    ` one store ${(large.one.ms / small.one.ms).toFixed(2)}`,
);
