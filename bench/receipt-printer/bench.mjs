// Receipt printer benchmark, in the shell (its automation build) signed in
// to the reference back office, printing to a fake printer on a loopback
// port that answers status requests: for cash sales of 5 and of 60 lines,
// the time from the press of "Confirm & Submit Sale" to the first byte at
// the printer and to the cut (both include the 1,200 ms success overlay,
// after which the receipt dialog opens and printing starts), the time from
// the receipt dialog opening to the first byte (drawing the receipt, the
// connection and the status request), from the first byte to the cut, and the
// bytes per receipt. Medians over RUNS.
//
//   node bench/receipt-printer/bench.mjs BUILD_DIR [RUNS]
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { openSignedIn, startSession, waitFor } from '../../tests/shell/webdriver.js';
import { startBackoffice, signIn } from '../../tests/support/backoffice.js';
import { startFakePrinter } from '../../tests/support/fake-printer.js';
import { rasterImage } from '../../tests/support/escpos.js';

const build = resolve(process.argv[2] ?? 'build');
const runs = Number(process.argv[3] ?? 5);
const ROOT = "Alpine.$data(document.querySelector('[x-data]'))";

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const root = mkdtempSync(join(tmpdir(), 'tarvik-bench-printer-'));
const server = await startBackoffice({ products: 100 });
const printer = await startFakePrinter({ status: { 2: 0x12, 4: 0x12 } });
const compiledIn = new URL(readFileSync(join(build, 'page-api-base.txt'), 'utf8').trim()).origin;
const session = await startSession({
  binary: join(build, 'tarvik-pos-automation'),
  env: { XDG_DATA_HOME: join(root, 'data'), XDG_CACHE_HOME: join(root, 'cache'), MESA_SHADER_CACHE_DISABLE: 'true' },
  args: ['--receipt-printer', `tcp://127.0.0.1:${printer.port}`, '--rewrite-origin', compiledIn, server.url],
});

async function sale(lines) {
  await session.execute(`${ROOT}.showReceiptModal = false; return null`);
  printer.reset();
  await session.execute(
    `const app = ${ROOT};
     for (const product of app.products.slice(0, arguments[0])) app.addToCart(product);
     app.openCheckout(); app.selectedPayment = 'cash'; return null`,
    lines,
  );
  await waitFor(() => session.execute("return !!document.querySelector('#submit-sale')?.offsetParent"), {
    what: 'the payment dialog',
  });
  // The moment the receipt dialog opens, when printing starts.
  const pressed = await session.execute(
    `const app = ${ROOT};
     window.receiptShownAt = null;
     const watch = Alpine.effect(() => {
       if (app.showReceiptModal && window.receiptShownAt === null) window.receiptShownAt = performance.timeOrigin + performance.now();
     });
     const at = performance.timeOrigin + performance.now();
     document.querySelector('#submit-sale').click();
     return at`,
  );
  await waitFor(() => printer.cutAt() !== null, { timeout: 30000, what: 'the cut' });
  const shown = await session.execute('return window.receiptShownAt');
  const [job] = printer.jobs();
  const image = rasterImage(job);
  return {
    firstByte: printer.firstByteAt() - pressed,
    fromDialog: printer.firstByteAt() - shown,
    cut: printer.cutAt() - pressed,
    bytes: printer.bytes().length,
    rows: image.height,
  };
}

try {
  await openSignedIn(session, (await signIn(server)).storage);
  await waitFor(() => session.execute(`return ${ROOT}.products.length >= 60`), {
    timeout: 30000,
    what: 'the catalogue',
  });
  await sale(5); // warm-up: fonts, the first connection
  console.log(`receipt printer (fake TCP printer, 80 mm, ${runs} runs each, medians)`);
  for (const lines of [5, 60]) {
    const results = [];
    for (let i = 0; i < runs; i += 1) results.push(await sale(lines));
    const firstByte = median(results.map((r) => r.firstByte));
    const cut = median(results.map((r) => r.cut));
    console.log(
      `  ${String(lines).padStart(2)} lines: pay press -> first byte ${firstByte.toFixed(0)} ms, -> cut ${cut.toFixed(0)} ms` +
        ` (receipt dialog open -> first byte ${median(results.map((r) => r.fromDialog)).toFixed(0)} ms,` +
        ` first byte -> cut ${(cut - firstByte).toFixed(0)} ms); ${median(results.map((r) => r.bytes))} bytes,` +
        ` ${median(results.map((r) => r.rows))} dot rows per receipt`,
    );
  }
} finally {
  await session.quit();
  await server.stop();
  await printer.stop();
  rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
}
