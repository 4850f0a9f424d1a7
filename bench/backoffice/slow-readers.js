// Resident memory of the back office while 40 clients ask for the whole
// 20,000-product catalogue and then never read the answer. Prints figures;
// passes or fails nothing.
import net from 'node:net';
import { readFileSync } from 'node:fs';
import { startBackoffice } from '../../tests/support/backoffice.js';

const CLIENTS = Number(process.env.BENCH_CLIENTS || 40);
const PRODUCTS = Number(process.env.BENCH_PRODUCTS || 20000);
const REQUEST = 'GET /api/v1/products/all HTTP/1.1\r\nHost: shop\r\n\r\n';

const rssKb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One full answer, read to the end: the catalogue is built once before measuring.
function loadOnce(port) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const socket = net.connect(port, '127.0.0.1', () =>
      socket.end(REQUEST.replace('\r\n\r\n', '\r\nConnection: close\r\n\r\n')),
    );
    socket.on('data', (chunk) => (size += chunk.length));
    socket.on('end', () => resolve(size));
    socket.on('error', reject);
  });
}

// Asks and then stops reading: the answer backs up into the server.
function askAndStall(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write(REQUEST);
      resolve(socket);
    });
    socket.once('data', () => socket.pause());
    socket.on('error', reject);
  });
}

const server = await startBackoffice({
  demo: false,
  testHooks: false,
  products: PRODUCTS,
  args: ['--max-connections-per-ip', String(CLIENTS + 8)],
});
try {
  const { pid } = server.child;
  const size = await loadOnce(server.port);
  await sleep(500);
  const before = rssKb(pid);
  const sockets = [];
  for (let i = 0; i < CLIENTS; i += 1) sockets.push(await askAndStall(server.port));
  let peak = before;
  for (let i = 0; i < 20; i += 1) {
    await sleep(150);
    peak = Math.max(peak, rssKb(pid));
  }
  for (const socket of sockets) socket.destroy();
  console.log(`catalogue answer: ${(size / 1024 / 1024).toFixed(1)} MB for ${PRODUCTS} products`);
  console.log(
    `resident memory with ${CLIENTS} stalled readers: ${(before / 1024).toFixed(1)} MB before, ` +
      `${(peak / 1024).toFixed(1)} MB at the peak, +${((peak - before) / 1024).toFixed(1)} MB`,
  );
} finally {
  await server.stop();
}
