// The back office's side of a large catalogue: server time and memory per
// terminal load while sales keep moving stock. Each round posts one sale (its
// stock changes the catalogue), then loads the catalogue as a terminal does:
// the whole of it (a first start) and what changed since the version before
// the sale (a refresh). Time is the round trip over loopback (the body read
// to its end); memory is the server's resident set, sampled after every load.
// Prints figures; passes or fails nothing.
//
// Usage: TARVIK_BUILD_DIR=build node bench/catalogue/server.mjs [PRODUCTS]
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBackoffice, signIn } from '../../tests/support/backoffice.js';
import { median } from '../register/report.mjs';

const PRODUCTS = Number(process.argv[2] ?? 100000);
const ROUNDS = 15;
const agent = new http.Agent({ keepAlive: true });

function get(port, path, token) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const req = http.request(
      { host: '127.0.0.1', port, path: `/api/v1${path}`, headers: { Authorization: `Bearer ${token}` }, agent },
      (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => {
          // Timed to the last byte; the client's own parse is left out.
          const ms = performance.now() - start;
          const text = Buffer.concat(chunks).toString('utf8');
          resolve({ ms, bytes: text.length, json: JSON.parse(text) });
        });
      },
    );
    req.on('error', reject);
    req.end();
  });
}

async function postSale(server, token, sequence) {
  const response = await fetch(`${server.apiUrl}/new-sale`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({
      transaction_id: `bench-catalogue-${process.pid}-${sequence}`,
      payment_method: 'cash',
      is_refund: false,
      products: [{ id: (sequence % 50) + 1, quantity: 1, price: 0, discount: 0 }],
      labels: [],
      subtotal: 0,
      discount_total: 0,
      total: 0,
      state: 'fresh',
    }),
  });
  if (response.status !== 201) throw new Error(`a sale was answered ${response.status}`);
}

const rssMb = (pid) => Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

const dir = await mkdtemp(join(tmpdir(), 'tarvik-bench-catalogue-server-'));
const server = await startBackoffice({ testHooks: false, db: join(dir, 'bench.db'), products: PRODUCTS });
try {
  const { token } = await signIn(server);
  const pid = server.child.pid;
  const first = await get(server.port, '/products/all', token);
  const unchanged = [];
  for (let i = 0; i < 5; i += 1) unchanged.push((await get(server.port, '/products/all', token)).ms);

  const whole = [];
  const delta = [];
  let deltaBytes = 0;
  const rss = [rssMb(pid)];
  let version = first.json.version;
  for (let round = 0; round < ROUNDS; round += 1) {
    await postSale(server, token, round);
    const full = await get(server.port, '/products/all', token);
    whole.push(full.ms);
    rss.push(rssMb(pid));
    const changes = await get(server.port, `/products/all?since=${version}`, token);
    if (changes.json.delta !== true) throw new Error('a refresh was answered with the whole catalogue');
    delta.push(changes.ms);
    deltaBytes = changes.bytes;
    version = changes.json.version;
    rss.push(rssMb(pid));
  }
  const growth = (rss.at(-1) - rss[0]) / (ROUNDS * 2);
  console.log(`\nback office, ${server.productCount} products (${(first.bytes / 1e6).toFixed(1)} MB answer)`);
  console.log(`first whole load (built from the database): ${first.ms.toFixed(0)} ms`);
  console.log(`whole load, catalogue unchanged (shared body): median ${median(unchanged).toFixed(1)} ms`);
  console.log(`whole load after a sale (only the sold product written again): median ${median(whole).toFixed(1)} ms`);
  console.log(`refresh after a sale (since its version, ${deltaBytes} bytes): median ${median(delta).toFixed(1)} ms`);
  console.log(
    `server resident memory: ${rss[0].toFixed(0)} MB before the sales, ${Math.max(...rss).toFixed(0)} MB at most; ` +
      `${growth.toFixed(2)} MB more per load`,
  );
} finally {
  agent.destroy();
  await server.stop();
  await rm(dir, { recursive: true, force: true });
}
