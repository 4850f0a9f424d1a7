// Descriptors and memory of the back office after 10,000 connections that
// each carry one request and are then closed by the client, as a web view's
// connection pool does all day. Prints figures; passes or fails nothing.
import net from 'node:net';
import { readdirSync, readFileSync } from 'node:fs';
import { startBackoffice } from '../../tests/support/backoffice.js';

const CONNECTIONS = Number(process.env.BENCH_CONNECTIONS || 10000);
const REQUEST = 'GET /api/v1/auth/verify HTTP/1.1\r\nHost: shop\r\n\r\n';

const descriptors = (pid) => readdirSync(`/proc/${pid}/fd`).length;
const rssKb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

function askAndHangUp(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(REQUEST));
    let head = '';
    socket.setEncoding('utf8');
    socket.on('data', (text) => {
      head += text;
      if (head.includes('\r\n\r\n')) {
        socket.destroy();
        resolve(head.startsWith('HTTP/1.1 401'));
      }
    });
    socket.on('error', reject);
  });
}

const server = await startBackoffice({ demo: false, testHooks: false });
try {
  const { pid } = server.child;
  await askAndHangUp(server.port);
  const before = { fds: descriptors(pid), rss: rssKb(pid) };
  const start = performance.now();
  let answered = 0;
  for (let i = 0; i < CONNECTIONS; i += 1) answered += (await askAndHangUp(server.port)) ? 1 : 0;
  const seconds = (performance.now() - start) / 1000;
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const after = { fds: descriptors(pid), rss: rssKb(pid) };
  console.log(
    `client-closed connections: ${answered} of ${CONNECTIONS} answered, ${(CONNECTIONS / seconds).toFixed(0)} per second`,
  );
  console.log(`descriptors: ${before.fds} before, ${after.fds} after`);
  console.log(
    `resident memory: ${(before.rss / 1024).toFixed(1)} MB before, ${(after.rss / 1024).toFixed(1)} MB after`,
  );
} finally {
  await server.stop();
}
