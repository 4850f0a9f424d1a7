// Scanner timings in Chromium against the reference back office:
//   burst     a reader's burst (a product code typed a key every 2 ms,
//             then Enter, the focus on no field) from the Enter to the
//             basket line painted, with a small and a large catalogue; the
//             ratio large / small is the figure that matters (goal: at most 3)
//   decoder   one 640x480 camera frame (Chromium's fake camera showing a
//             label's QR code) copied to a canvas and read by the QR decoder
//   detector  the same frame read by the barcode detector (the engine's own
//             where it has one, else the WebAssembly one, loaded on demand)
// and what the first load fetches, to show the detector is not part of it.
//
// Usage: TARVIK_BUILD_DIR=build node bench/scanner/bench.mjs [SMALL] [LARGE]

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeQrVideo } from '../../e2e/fixtures.js';
import { typeAsReader } from '../../e2e/reader.js';
import { startSeededBackoffice, buildE2ePage, launchChromium, signIn } from '../register/rig.mjs';
import { median, printTable } from '../register/report.mjs';

const sizes = [Number(process.argv[2] ?? 200), Number(process.argv[3] ?? 20000)];
const BURSTS = 12;
const FRAMES = 30;
const LABEL = 'https://shop.example/p#P1005/L1005-1';

function seedSession(session) {
  if (sessionStorage.getItem('bench-seeded')) return;
  sessionStorage.setItem('bench-seeded', '1');
  localStorage.clear();
  for (const [key, value] of Object.entries(session)) localStorage.setItem(key, value);
}

// In the page: from each Enter to the frame after it, when the basket grew.
// In the page, before its own scripts (so this listener runs before the
// scanner's): from each Enter's arrival to the frame after it, when the
// basket grew by the line. The arrival is read from the clock, not from the
// event's time stamp, which carries the simulated reader's timing.
function installBurstTimer() {
  window.__timings = [];
  window.addEventListener(
    'keydown',
    (event) => {
      const root = document.querySelector('[x-data]');
      if (event.key !== 'Enter' || !window.Alpine || !root?._x_dataStack) return;
      const start = performance.now();
      const app = window.Alpine.$data(root);
      const lines = app.cart.length;
      requestAnimationFrame(() =>
        setTimeout(() => {
          const drawn = document.querySelectorAll('[aria-label="Basket lines"] > li').length;
          window.__timings.push(
            app.cart.length === lines + 1 && drawn === app.cart.length ? performance.now() - start : -1,
          );
        }, 0),
      );
    },
    true,
  );
}

async function openTerminal(context, size) {
  const backoffice = await startSeededBackoffice(size);
  const session = await signIn(backoffice);
  const page = await context.newPage();
  await page.addInitScript(seedSession, session);
  await page.addInitScript(installBurstTimer);
  await page.goto(backoffice.server.url);
  await page.waitForFunction(
    (n) => {
      const root = document.querySelector('[x-data]');
      return window.Alpine && root && window.Alpine.$data(root).products.length >= n;
    },
    backoffice.productCount,
    { timeout: 120000 },
  );
  // Codes from the end of the catalogue, the far end of a lookup, in stock.
  const codes = await page.evaluate((count) => {
    const app = window.Alpine.$data(document.querySelector('[x-data]'));
    return app.products
      .filter((p) => Number(p.available_stock) > 0)
      .slice(-count)
      .map((p) => p.uuid);
  }, BURSTS * 3);
  return {
    page,
    codes,
    products: backoffice.productCount,
    samples: { burst: [] },
    close: async () => {
      await page.close();
      await backoffice.server.stop();
    },
  };
}

async function measureBursts(terminal, round) {
  const { page, codes, samples } = terminal;
  await page.bringToFront();
  await page.evaluate(() => document.activeElement?.blur());
  for (const code of codes.slice(round * BURSTS, (round + 1) * BURSTS)) {
    await typeAsReader(page, code, { gapMs: 2 });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 150)));
  }
  const timings = await page.evaluate(() => window.__timings.splice(0));
  if (timings.some((t) => t < 0) || timings.length !== BURSTS)
    throw new Error(`a burst did not reach the basket: ${timings}`);
  samples.burst.push(...timings);
}

// Camera frames: the scanner's own paths on the live preview. The handling
// of a hit is switched off so the camera stays on one frame source.
async function measureCamera(page) {
  await page.bringToFront();
  await page.reload();
  await page.waitForFunction(() => window.Alpine && document.querySelector('[x-data]')?._x_dataStack);
  const files = () =>
    performance
      .getEntriesByType('resource')
      .filter((r) => r.name.startsWith(location.origin) && !/\/api\/|favicon/.test(r.name))
      .map((r) => [r.name.split('/').pop(), r.encodedBodySize]);
  const atLoad = await page.evaluate(files);
  const figures = await page.evaluate(
    async ({ frames }) => {
      const app = window.Alpine.$data(document.querySelector('[x-data]'));
      app.handleCameraCode = () => {};
      app.stopCameraScan = () => {};
      app.scannerMode = 'both';
      const opened = performance.now();
      await app.startCameraScan();
      const ready = performance.now() - opened;
      const video = document.getElementById('pos-camera-preview');
      while (video.readyState < 2) await new Promise((resolve) => setTimeout(resolve, 20));
      const time = async (read) => {
        const times = [];
        let found = 0;
        for (let i = 0; i < frames; i += 1) {
          const start = performance.now();
          if (await read()) found += 1;
          times.push(performance.now() - start);
          await new Promise((resolve) => setTimeout(resolve, 30));
        }
        return { times, found };
      };
      const decoder = await time(async () => app.decodeFrame(video)?.raw);
      const detector = app.cameraDetector
        ? await time(async () => (await app.cameraDetector.detect(video))[0]?.rawValue)
        : null;
      return {
        ready,
        decoder,
        detector,
        size: [video.videoWidth, video.videoHeight],
        native: typeof window.BarcodeDetector === 'function',
      };
    },
    { frames: FRAMES },
  );
  return { atLoad, loaded: await page.evaluate(files), ...figures };
}

await buildE2ePage();
const dir = await mkdtemp(join(tmpdir(), 'tarvik-bench-scanner-'));
const browser = await launchChromium({ camera: await makeQrVideo(LABEL, dir, { seconds: 30 }) });
const terminals = [];
try {
  // Loopback only: the web-font import stays off the network.
  await browser.context.route(
    (url) => url.hostname !== '127.0.0.1',
    (route) => route.abort(),
  );
  for (const size of sizes) terminals.push(await openTerminal(browser.context, size));
  for (let round = 0; round < 3; round += 1) {
    for (const terminal of terminals) await measureBursts(terminal, round);
  }
  console.log('Scanner in Chromium, 1280x800, 3 alternating rounds; medians');
  printTable(terminals, [['reader burst to basket line, ms', 'burst']]);

  const camera = await measureCamera(terminals[0].page);
  const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
  const sum = (entries) => entries.reduce((total, [, bytes]) => total + bytes, 0);
  console.log();
  console.log(
    `first load fetched ${camera.atLoad.length} files, ${kb(sum(camera.atLoad))}: ${camera.atLoad.map(([name]) => name).join(', ')}`,
  );
  const later = camera.loaded.slice(camera.atLoad.length);
  console.log(
    `camera start fetched ${later.map(([name, bytes]) => `${name} (${kb(bytes)})`).join(', ') || 'nothing'}; open to scanning ${camera.ready.toFixed(0)} ms`,
  );
  console.log(`camera frame ${camera.size.join('x')} to decoded code, ms (median, of ${FRAMES} frames):`);
  console.log(
    `  QR decoder (canvas copy + decode)  ${median(camera.decoder.times).toFixed(2)}   read ${camera.decoder.found}/${FRAMES}`,
  );
  if (camera.detector) {
    console.log(
      `  barcode detector (${camera.native ? 'engine' : 'WebAssembly'})       ${median(camera.detector.times).toFixed(2)}   read ${camera.detector.found}/${FRAMES}`,
    );
  } else {
    console.log('  barcode detector: none');
  }
} finally {
  for (const terminal of terminals) await terminal.close();
  await browser.close();
  await rm(dir, { recursive: true, force: true });
}
