// A receipt printer on a loopback port for the tests and the benchmark: it
// takes connections, keeps every byte with the time it arrived, and answers
// status requests (DLE EOT) when given answers. `stop()` closes it;
// `start()` on the same object listens again on the same port.
import { createServer } from 'node:net';
import { parseEscPos, splitJobs } from './escpos.js';

export async function startFakePrinter({ port = 0, status = null } = {}) {
  const printer = {
    port,
    // One entry per connection: { chunks: [{ at, bytes }] }.
    connections: [],
    server: null,
    bytes() {
      return Buffer.concat(printer.connections.flatMap((c) => c.chunks.map((chunk) => chunk.bytes)));
    },
    // The receipts and drawer kicks received so far, as parsed commands.
    jobs() {
      return splitJobs(parseEscPos(printer.bytes())).filter((job) => job.some((command) => command.name !== 'status'));
    },
    firstByteAt: () => printer.connections[0]?.chunks[0]?.at ?? null,
    // When the byte that ends the first cut command arrived.
    cutAt() {
      let seen = Buffer.alloc(0);
      for (const connection of printer.connections) {
        for (const chunk of connection.chunks) {
          seen = Buffer.concat([seen, chunk.bytes]);
          if (seen.indexOf(Buffer.from([0x1d, 0x56])) >= 0) return chunk.at;
        }
      }
      return null;
    },
    reset() {
      printer.connections = [];
    },
    start() {
      return new Promise((resolve, reject) => {
        const server = createServer((socket) => {
          const connection = { chunks: [] };
          printer.connections.push(connection);
          socket.on('data', (bytes) => {
            connection.chunks.push({ at: performance.timeOrigin + performance.now(), bytes });
            if (!status) return;
            for (let i = 0; i + 2 < bytes.length; i += 1) {
              if (bytes[i] === 0x10 && bytes[i + 1] === 0x04) socket.write(Buffer.from([status[bytes[i + 2]] ?? 0x12]));
            }
          });
          socket.on('error', () => {});
        });
        server.once('error', reject);
        server.listen(printer.port, '127.0.0.1', () => {
          printer.port = server.address().port;
          printer.server = server;
          resolve(printer);
        });
      });
    },
    stop() {
      return new Promise((resolve) => {
        if (!printer.server) return resolve();
        printer.server.close(() => resolve());
        printer.server = null;
      });
    },
  };
  return printer.start();
}
