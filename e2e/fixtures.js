// What the browser tests need: the page built for the back office's origin,
// a back office per test file (started with test hooks and demo data), a
// Chromium with a fresh profile, and a fake camera that shows a QR code.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, readFile, rm, rmdir, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';
import { BUILD_DIR, ROOT, startBackoffice as startRigBackoffice } from '../tests/support/backoffice.js';

export { BUILD_DIR, ROOT, signIn, pairTerminal } from '../tests/support/backoffice.js';

const run = promisify(execFile);

export const E2E_DIST = join(BUILD_DIR, 'e2e-dist');
export const CHROMIUM_PATH = process.env.TARVIK_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
/** The API root the end-to-end page is built with: relative, so one build serves any port. */
export const E2E_API_BASE = '/api/v1';

const PAGE_INPUTS = ['web', 'vite.config.js', 'tailwind.config.js', 'postcss.config.js', 'package-lock.json'];
const STAMP = join(E2E_DIST, '.e2e-stamp');

async function newestChange(path) {
  const info = await stat(path);
  if (!info.isDirectory()) return { mtime: info.mtimeMs, files: 1 };
  let mtime = info.mtimeMs;
  let files = 0;
  for (const entry of await readdir(path)) {
    const inner = await newestChange(join(path, entry));
    mtime = Math.max(mtime, inner.mtime);
    files += inner.files;
  }
  return { mtime, files };
}

async function pageFingerprint() {
  const parts = [];
  for (const input of PAGE_INPUTS) {
    const path = join(ROOT, input);
    if (!existsSync(path)) continue;
    const { mtime, files } = await newestChange(path);
    parts.push(`${input}:${mtime}:${files}`);
  }
  return `${E2E_API_BASE}\n${parts.join('\n')}\n`;
}

// One build at a time across test processes: a lock directory, waited on.
async function withBuildLock(work) {
  const lock = `${E2E_DIST}.lock`;
  await mkdir(BUILD_DIR, { recursive: true });
  const deadline = Date.now() + 180_000;
  for (;;) {
    try {
      await mkdir(lock);
      break;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
      if (Date.now() > deadline) throw new Error(`page build lock ${lock} held too long`);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }
  try {
    return await work();
  } finally {
    await rmdir(lock).catch(() => {});
  }
}

let pageBuild;

/**
 * Builds the page into BUILD_DIR/e2e-dist with the relative API root, unless
 * the copy there was built from the current web/ sources. Once per process;
 * the stamp keeps later test files of the same run from building again.
 */
export function buildE2ePage() {
  pageBuild ??= withBuildLock(async () => {
    const fingerprint = await pageFingerprint();
    const built = await readFile(STAMP, 'utf8').catch(() => '');
    if (built === fingerprint && existsSync(join(E2E_DIST, 'index.html'))) return E2E_DIST;
    await run('npx', ['vite', 'build', '--logLevel', 'warn'], {
      cwd: ROOT,
      env: { ...process.env, TARVIK_OUT_DIR: E2E_DIST, TARVIK_API_BASE_URL: E2E_API_BASE },
      maxBuffer: 16 * 1024 * 1024,
    });
    await writeFile(STAMP, fingerprint);
    return E2E_DIST;
  });
  return pageBuild;
}

/**
 * Starts the shared rig's back office (test hooks, demo data, an in-memory
 * database) serving the end-to-end page at `/`; `page: false` serves none.
 * See tests/support/backoffice.js for the handle.
 */
export async function startBackoffice({ page = true, ...options } = {}) {
  return startRigBackoffice({ ...options, page: page ? await buildE2ePage() : null });
}

/**
 * Seeds local storage (for instance a signed-in terminal: `signIn(server).storage`)
 * before the page's scripts run, into every page of a browser context or into
 * one page (`target` is either). By default each tab is seeded on its first
 * load only, so a reload sees what the page itself stored, as a restart of the
 * terminal would, and every new page starts from `entries` afresh; `everyLoad`
 * seeds every load.
 */
export async function seedStorage(target, entries, { everyLoad = false } = {}) {
  await target.addInitScript(
    ([seed, always]) => {
      try {
        const marker = '__e2e_seeded';
        if (!always && sessionStorage.getItem(marker) === '1') return;
        localStorage.clear();
        for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
        if (!always) sessionStorage.setItem(marker, '1');
      } catch {
        // A frame without storage (about:blank) has nothing to seed.
      }
    },
    [entries, everyLoad],
  );
}

/**
 * Launches Chromium with a fresh temporary profile. `camera` is a video file
 * for the fake camera (see makeQrVideo); `args` are further flags.
 */
export async function launchChromium({ camera, args = [], viewport = { width: 1280, height: 800 }, timezoneId } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'tarvik-chromium-'));
  const flags = [...CHROMIUM_ARGS, ...args];
  if (camera) {
    flags.push(
      '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-video-capture=${camera}`,
    );
  }
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: flags,
    viewport,
    ...(timezoneId ? { timezoneId } : {}),
  });
  return {
    context,
    profile,
    async close() {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Makes an MJPEG video of a QR code of `text` for Chromium's fake camera:
 * qrencode draws the code, ffmpeg turns it into frames (yuvj420p, or the
 * frames come out green). Returns the file's path inside `dir`.
 */
export async function makeQrVideo(text, dir, { seconds = 4, name = 'qr' } = {}) {
  const png = join(dir, `${name}.png`);
  const video = join(dir, `${name}.mjpeg`);
  await run('qrencode', ['-o', png, '-s', '12', '-m', '4', '--', text]);
  await run('ffmpeg', [
    '-nostdin',
    '-loglevel',
    'error',
    '-y',
    '-loop',
    '1',
    '-i',
    png,
    '-t',
    String(seconds),
    '-r',
    '10',
    '-vf',
    'scale=640:480:force_original_aspect_ratio=decrease,pad=640:480:(ow-iw)/2:(oh-ih)/2:color=white,format=yuvj420p',
    '-f',
    'mjpeg',
    video,
  ]);
  return video;
}

/**
 * For a test file: starts a back office (and, unless `browser` is false, a
 * Chromium) before its tests and stops them after. The returned object's
 * fields are filled in by the time the tests run: `server`, `browser`,
 * `context`, `dir` (a temporary directory for the file's own use).
 */
export function useRig({ server = {}, browser = {}, camera } = {}) {
  const rig = { server: null, browser: null, context: null, dir: null };
  const expressionErrors = [];
  before(async () => {
    rig.dir = await mkdtemp(join(tmpdir(), 'tarvik-e2e-'));
    rig.server = await startBackoffice(server);
    if (browser !== false) {
      const cameraFile = camera ? await makeQrVideo(await camera(rig), rig.dir) : undefined;
      rig.browser = await launchChromium({ ...browser, camera: cameraFile });
      rig.context = rig.browser.context;
      // Every markup expression must run under the page's policy: the
      // framework reports one it cannot evaluate on the console.
      rig.context.on('page', (page) =>
        page.on('console', (message) => {
          if (/Alpine Expression Error|CSP Parser Error/.test(message.text())) expressionErrors.push(message.text());
        }),
      );
    }
  });
  after(async () => {
    await rig.browser?.close();
    await rig.server?.stop();
    if (rig.dir) await rm(rig.dir, { recursive: true, force: true });
    assert.deepEqual(expressionErrors, [], 'markup expressions the page could not evaluate');
  });
  return rig;
}

/**
 * A new page of the rig's browser, seeded with `entries` (see seedStorage),
 * at the back office's page, once the register component is up.
 */
export async function openPage(rig, entries) {
  const page = await rig.context.newPage();
  page.setDefaultTimeout(30_000);
  await seedStorage(page, entries);
  await page.goto(`${rig.server.url}/`);
  await page.waitForFunction(() => document.querySelector('[x-data]')?._x_dataStack !== undefined);
  return page;
}

/** Keeps the rig's browser on loopback: the web-font import and anything else stay off the network. */
export function stayOnLoopback(rig) {
  return rig.context.route(
    (url) => url.origin !== rig.server.url,
    (route) => route.abort(),
  );
}

export { until, textOf } from './wait.js';
