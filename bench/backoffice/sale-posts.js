// Sale posts per second against the reference back office over loopback, from
// one sequential client and from 8 concurrent ones, plus the time to answer
// the catalogue of 20,000 products. Prints figures; passes or fails nothing.
import http from 'node:http';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBackoffice } from '../../e2e/fixtures.js';

const PRODUCTS = 20_000;
const SEQUENTIAL_POSTS = Number(process.env.BENCH_SEQUENTIAL_POSTS || 2000);
const CONCURRENT_POSTS = Number(process.env.BENCH_CONCURRENT_POSTS || 4000);
const CLIENTS = 8;

const agent = new http.Agent({ keepAlive: true, maxSockets: CLIENTS });

function request(port, method, path, { body, token } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { Accept: 'application/json' };
    const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    if (data) Object.assign(headers, { 'Content-Type': 'application/json', 'Content-Length': data.length });
    if (token) headers.Authorization = `Bearer ${token}`;
    const req = http.request({ host: '127.0.0.1', port, method, path: `/api/v1${path}`, headers, agent }, (res) => {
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
function sale() {
  sequence += 1;
  const id = (sequence % PRODUCTS) + 1;
  return {
    transaction_id: `bench-${process.pid}-${sequence}`,
    user_id: 1,
    client_id: 1,
    payment_method: 'cash',
    is_refund: false,
    products: [{ id, quantity: 1, price: 250, discount: 0 }],
    labels: [],
    subtotal: 250,
    discount_total: 0,
    total: 250,
    customer_name: null,
    customer_phone: null,
    customer_email: null,
    state: 'fresh',
  };
}

async function postMany(port, token, count) {
  let refused = 0;
  for (let i = 0; i < count; i += 1) {
    const { status } = await request(port, 'POST', '/new-sale', { body: sale(), token });
    if (status !== 201) refused += 1;
  }
  return refused;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const dir = await mkdtemp(join(tmpdir(), 'tarvik-bench-'));
// A database file, as in production, so every sale is a real commit.
const server = await startBackoffice({ page: false, testHooks: false, db: join(dir, 'bench.db'), products: PRODUCTS });
try {
  const { port } = server;
  const code = server.pairingCode;
  const paired = JSON.parse(
    (
      await request(port, 'POST', '/auth/register-device', {
        body: { code: { raw: code }, is_safe: false, finger_print: 'bench', client: 'bench', runtime: 'node' },
      })
    ).text,
  );
  const login = JSON.parse(
    (
      await request(port, 'POST', '/auth/login', {
        body: { email: 'amara@example.com', password: '1234', terminal_token: paired.key },
      })
    ).text,
  );
  const token = login.data.token;

  const catalogueTimes = [];
  let catalogueBytes = 0;
  for (let i = 0; i < 7; i += 1) {
    const start = performance.now();
    const { text } = await request(port, 'GET', '/products/all', { token });
    catalogueTimes.push(performance.now() - start);
    catalogueBytes = text.length;
  }

  await postMany(port, token, 200); // warm-up

  let start = performance.now();
  const sequentialRefused = await postMany(port, token, SEQUENTIAL_POSTS);
  const sequentialSeconds = (performance.now() - start) / 1000;

  start = performance.now();
  const perClient = Math.floor(CONCURRENT_POSTS / CLIENTS);
  const refusedEach = await Promise.all(Array.from({ length: CLIENTS }, () => postMany(port, token, perClient)));
  const concurrentSeconds = (performance.now() - start) / 1000;
  const concurrentRefused = refusedEach.reduce((a, b) => a + b, 0);

  const sequentialRate = SEQUENTIAL_POSTS / sequentialSeconds;
  const concurrentRate = (perClient * CLIENTS) / concurrentSeconds;
  console.log(
    `catalogue of ${PRODUCTS + 64} products: ${(catalogueBytes / 1e6).toFixed(1)} MB, median ${median(catalogueTimes).toFixed(0)} ms per load`,
  );
  console.log(
    `sale posts, 1 sequential client: ${sequentialRate.toFixed(0)} posts/s (${SEQUENTIAL_POSTS} posts, ${sequentialRefused} refused)`,
  );
  console.log(
    `sale posts, ${CLIENTS} concurrent clients: ${concurrentRate.toFixed(0)} posts/s (${perClient * CLIENTS} posts, ${concurrentRefused} refused)`,
  );
  console.log(`concurrent / sequential: ${(concurrentRate / sequentialRate).toFixed(2)}`);
  console.log(
    `a terminal's sync pass sends one sale at a time: ${(1000 / sequentialRate).toFixed(2)} ms of server time per queued sale`,
  );
} finally {
  agent.destroy();
  await server.stop();
  await rm(dir, { recursive: true, force: true });
}
