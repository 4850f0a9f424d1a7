// Starts a back office on a fresh database with N synthetic products ("#S1",
// "Synthetic product 1", barcode 2000000000001, ...), signs an owner in, and
// times the owner page's product searches.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BACKOFFICE, freshPostgresDatabase, startBackoffice } from '../../tests/support/backoffice.js';

const SIZES = [10_000, 100_000];
const RUNS = Number(process.env.SEARCH_RUNS || 15);
const EMAIL = 'bench@example.com';
const PASSWORD = 'bench-password-1';

const QUERIES = [
  ['name fragment', 'product 4242'],
  ['common name part', 'duct 9'],
  ['two letters', 'ct'],
  ['code prefix', 'S4711'],
  ['barcode', '2000000004711'],
  ['first page, no search', ''],
];

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function timeSearches(size) {
  const dir = mkdtempSync(join(tmpdir(), 'admin-products-'));
  const db = freshPostgresDatabase() ?? join(dir, 'shop.db');
  execFileSync(BACKOFFICE, ['init', '--db', db, '--business', 'Benchmark']);
  execFileSync(BACKOFFICE, ['users', 'add', '--db', db, '--email', EMAIL, '--name', 'Bench', '--role', 'owner'], {
    input: `${PASSWORD}\n${PASSWORD}\n`,
  });
  const server = await startBackoffice({ demo: false, testHooks: false, db, products: size });
  try {
    const signIn = await fetch(`${server.url}/admin/api/session`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: EMAIL, password: PASSWORD }),
    });
    if (signIn.status !== 200) throw new Error(`sign-in answered ${signIn.status}`);
    const cookie = signIn.headers.get('set-cookie').split(';')[0];
    const figures = {};
    for (const [label, q] of QUERIES) {
      const url = `${server.url}/admin/api/products?limit=50&q=${encodeURIComponent(q)}`;
      const times = [];
      let total = 0;
      for (let run = -2; run < RUNS; run += 1) {
        const started = process.hrtime.bigint();
        const response = await fetch(url, { headers: { Cookie: cookie } });
        const body = await response.json();
        const ms = Number(process.hrtime.bigint() - started) / 1e6;
        if (response.status !== 200) throw new Error(`${url} answered ${response.status}: ${body.message}`);
        total = body.total;
        if (run >= 0) times.push(ms); // the first two warm the caches
      }
      figures[label] = { ms: median(times), total };
    }
    return figures;
  } finally {
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

const results = {};
for (const size of SIZES) results[size] = await timeSearches(size);
const engine = process.env.TARVIK_TEST_POSTGRES ? 'PostgreSQL' : 'SQLite';
console.log(`owner page product search, median of ${RUNS} (ms), ${engine}`);
for (const [label] of QUERIES) {
  const small = results[SIZES[0]][label];
  const large = results[SIZES[1]][label];
  console.log(
    `  ${label.padEnd(22)} ${SIZES[0]}: ${small.ms.toFixed(2)} ms (${small.total} found)  ` +
      `${SIZES[1]}: ${large.ms.toFixed(2)} ms (${large.total} found)  ratio ${(large.ms / small.ms).toFixed(2)}`,
  );
}
