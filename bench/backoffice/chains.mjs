// The back office on SQLite against PostgreSQL, in one run: sale posts per
// second from 1, 8 and 64 clients (and from 64 over two nodes on
// PostgreSQL), answer times of 200 terminals each posting a sale every 5 s
// for 60 s, the catalogue of 100,000 products, a day's report of 20,000
// sales, and the sales export of 100,000 sales against 10,000. Needs
// TARVIK_TEST_POSTGRES (run through bench/backoffice/chains.sh, which starts a
// cluster). Prints figures; passes or fails nothing.
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BACKOFFICE, startBackoffice } from '../../tests/support/backoffice.js';

const POSTGRES = process.env.TARVIK_TEST_POSTGRES;
if (!POSTGRES) throw new Error('TARVIK_TEST_POSTGRES is not set: run bench/backoffice/chains.sh');
const SHORT = process.env.BENCH_SHORT === '1';
const TERMINALS = SHORT ? 40 : 200;
const STEADY_SECONDS = SHORT ? 15 : 60;

const dir = mkdtempSync(join(tmpdir(), 'tarvik-chains-'));
let databases = 0;

// A database of its own on each engine: a file, or a PostgreSQL database.
function newDatabase(engine) {
  databases += 1;
  if (engine === 'sqlite') return join(dir, `bench-${databases}.db`);
  const name = `bench_${process.pid}_${databases}`;
  execFileSync('psql', [POSTGRES, '-qc', `CREATE DATABASE ${name}`]);
  return POSTGRES.replace(/dbname=\S+/, `dbname=${name}`);
}

function request(agent, port, method, path, { body, token } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { Accept: 'application/json' };
    const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    if (data) Object.assign(headers, { 'Content-Type': 'application/json', 'Content-Length': data.length });
    if (token) headers.Authorization = `Bearer ${token}`;
    const req = http.request({ host: '127.0.0.1', port, method, path, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}

let sequence = 0;
function sale(productCount) {
  sequence += 1;
  const id = (sequence % productCount) + 1;
  return {
    transaction_id: `bench-${sequence}`,
    user_id: 1,
    client_id: 1,
    payment_method: 'cash',
    is_refund: false,
    products: [{ id, quantity: 1, price: 0, discount: 0 }],
    labels: [],
    subtotal: 0,
    discount_total: 0,
    total: 0,
    customer_name: null,
    customer_phone: null,
    customer_email: null,
    state: 'fresh',
  };
}

// A terminal paired with a fresh code and a staff member signed in on it.
async function terminal(server, agent) {
  const code = JSON.parse((await request(agent, server.port, 'POST', '/_test/pairing-code', { body: {} })).text).code;
  const paired = JSON.parse(
    (
      await request(agent, server.port, 'POST', '/api/v1/auth/register-device', {
        body: { code: { raw: code }, finger_print: 'bench', client: 'bench', runtime: 'node' },
      })
    ).text,
  );
  const staff = server.staff[0];
  const login = JSON.parse(
    (
      await request(agent, server.port, 'POST', '/api/v1/auth/login', {
        body: { email: staff.email, password: staff.pin, terminal_token: paired.key },
      })
    ).text,
  );
  return login.data.token;
}

// The back office takes at most 32 connections from one address: clients
// beyond that come from other loopback addresses, as terminals would.
const source = (n) => `127.0.0.${2 + Math.floor(n / 16)}`;

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

// Posts per second from `clients` clients spread over `servers`, each
// posting `each` sales one after another.
async function postRate(servers, token, clients, each) {
  const agents = [];
  let refused = 0;
  const start = performance.now();
  await Promise.all(
    Array.from({ length: clients }, async (_, c) => {
      const node = c % servers.length;
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1, localAddress: source(c) });
      agents.push(agent);
      for (let i = 0; i < each; i += 1) {
        const { status } = await request(agent, servers[node].port, 'POST', '/api/v1/new-sale', {
          body: sale(1000),
          token,
        });
        if (status !== 201) refused += 1;
      }
    }),
  );
  const seconds = (performance.now() - start) / 1000;
  agents.forEach((agent) => agent.destroy());
  return { rate: (clients * each) / seconds, refused };
}

async function postRates(engine) {
  const db = newDatabase(engine);
  const first = await startBackoffice({ db, products: 1000 });
  const servers = [first];
  try {
    const agent = new http.Agent({ keepAlive: true });
    const token = await terminal(first, agent);
    agent.destroy();
    const plan = SHORT
      ? [
          [1, 200],
          [8, 100],
          [64, 20],
        ]
      : [
          [1, 2000],
          [8, 500],
          [64, 100],
        ];
    for (const [clients, each] of plan) {
      const { rate, refused } = await postRate(servers, token, clients, each);
      console.log(`${engine}: sale posts, ${clients} client(s): ${rate.toFixed(0)}/s (${refused} refused)`);
    }
    if (engine === 'postgresql') {
      servers.push(await startBackoffice({ db, demo: false }));
      for (const [clients, each] of plan.slice(1)) {
        const { rate, refused } = await postRate(servers, token, clients, each);
        console.log(
          `${engine}: sale posts, ${clients} clients over two nodes: ${rate.toFixed(0)}/s (${refused} refused)`,
        );
      }
    }
  } finally {
    await Promise.all(servers.map((server) => server.stop()));
  }
}

// 200 terminals, each with its own session, each posting a sale every 5 s.
async function steadyTerminals(engine) {
  const server = await startBackoffice({ db: newDatabase(engine), products: 1000 });
  try {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });
    const tokens = [];
    for (let i = 0; i < TERMINALS; i += 1) tokens.push(await terminal(server, agent));
    agent.destroy();
    const times = [];
    let refused = 0;
    const end = performance.now() + STEADY_SECONDS * 1000;
    await Promise.all(
      tokens.map(async (token, i) => {
        const own = new http.Agent({ keepAlive: true, maxSockets: 1, localAddress: source(i) });
        // Spread over the first 5 s, then one every 5 s.
        await new Promise((resolve) => setTimeout(resolve, (5000 * i) / tokens.length));
        let next = performance.now();
        while (next < end) {
          const start = performance.now();
          const { status } = await request(own, server.port, 'POST', '/api/v1/new-sale', { body: sale(1000), token });
          times.push(performance.now() - start);
          if (status !== 201) refused += 1;
          next += 5000;
          await new Promise((resolve) => setTimeout(resolve, Math.max(0, next - performance.now())));
        }
        own.destroy();
      }),
    );
    times.sort((a, b) => a - b);
    console.log(
      `${engine}: ${TERMINALS} terminals, a sale each every 5 s for ${STEADY_SECONDS} s: ` +
        `${times.length} posts, p50 ${quantile(times, 0.5).toFixed(1)} ms, p99 ${quantile(times, 0.99).toFixed(1)} ms` +
        ` (${refused} refused)`,
    );
  } finally {
    await server.stop();
  }
}

async function catalogue(engine) {
  const products = SHORT ? 20_000 : 100_000;
  const server = await startBackoffice({ db: newDatabase(engine), products });
  try {
    const agent = new http.Agent({ keepAlive: true });
    const times = [];
    let size = 0;
    for (let i = 0; i < 4; i += 1) {
      const start = performance.now();
      const answer = await request(agent, server.port, 'GET', '/api/v1/products/all');
      times.push(performance.now() - start);
      size = answer.text.length;
    }
    agent.destroy();
    console.log(
      `${engine}: /products/all with ${products} products (${(size / 1e6).toFixed(1)} MB): first ` +
        `${times[0].toFixed(0)} ms, then ${Math.min(...times.slice(1)).toFixed(0)} ms`,
    );
  } finally {
    await server.stop();
  }
}

// `count` sales over one day (from `day`), written straight into the
// database, as a shop's history would be: one item each.
function fillSales(engine, db, count, day) {
  const sales =
    `INSERT INTO sales (terminal_id, transaction_id, staff_id, payment_method, subtotal_cents,` +
    ` discount_total_cents, total_cents, payload, content_digest, received_at, flags, sold_at)` +
    ` SELECT 1, 'history-' || i, 1, 'cash', 250, 0, 250, '{}', '', ${day} + i % 86400, '[]', ${day} + i % 86400`;
  const items =
    'INSERT INTO sale_items (sale_id, product_id, quantity_milli, price_cents, discount_cents) SELECT id, 1, 1000, 250, 0 FROM sales;';
  if (engine === 'sqlite') {
    execFileSync('sqlite3', [
      db,
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count}) ${sales} FROM n; ${items}`,
    ]);
  } else {
    execFileSync('psql', [db, '-qc', `${sales} FROM generate_series(1, ${count}) AS i`, '-c', items]);
  }
}

function timed(args) {
  const start = performance.now();
  execFileSync(BACKOFFICE, args, { maxBuffer: 1 << 30 });
  return performance.now() - start;
}

async function reportsAndExports(engine) {
  const day = Math.floor(Date.UTC(2026, 11, 1) / 1000);
  const date = '2026-12-01';
  const made = async (count) => {
    const db = newDatabase(engine);
    const server = await startBackoffice({ db, testHooks: false }); // the schema and the demo shop
    await server.stop();
    fillSales(engine, db, count, day);
    return db;
  };
  const reportDb = await made(20_000);
  // The whole day in local time: the sales span one UTC day, so ask for both local days it touches.
  const report = timed(['report', '--db', reportDb, '--date', date]);
  console.log(`${engine}: report for a day with 20,000 sales: ${report.toFixed(0)} ms`);
  const small = SHORT ? 2_000 : 10_000;
  const large = SHORT ? 20_000 : 100_000;
  const smallDb = await made(small);
  const largeDb = await made(large);
  const smallTime = timed(['sales', 'export', '--db', smallDb]);
  const largeTime = timed(['sales', 'export', '--db', largeDb]);
  console.log(
    `${engine}: sales export, ${small} sales ${smallTime.toFixed(0)} ms, ${large} sales ${largeTime.toFixed(0)} ms:` +
      ` ratio ${(largeTime / smallTime).toFixed(1)} for ${large / small} times the sales`,
  );
}

try {
  for (const engine of ['sqlite', 'postgresql']) await postRates(engine);
  for (const engine of ['sqlite', 'postgresql']) await steadyTerminals(engine);
  for (const engine of ['sqlite', 'postgresql']) await catalogue(engine);
  for (const engine of ['sqlite', 'postgresql']) await reportsAndExports(engine);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
