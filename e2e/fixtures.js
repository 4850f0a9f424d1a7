// What the browser tests need: the page built for the back office's origin,
// a back office per test file (started with test hooks and demo data), a
// Chromium with a fresh profile, and a fake camera that shows a QR code.
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, readFile, rm, rmdir, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const run = promisify(execFile);

export const ROOT = fileURLToPath(new URL('..', import.meta.url));
export const BUILD_DIR = process.env.TARVIK_BUILD_DIR || join(ROOT, 'build');
export const BACKOFFICE = join(BUILD_DIR, 'tarvik-backoffice');
export const E2E_DIST = join(BUILD_DIR, 'e2e-dist');
export const CHROMIUM_PATH = process.env.TARVIK_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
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
 * Starts `tarvik-backoffice --test-hooks --page <e2e-dist> --listen 127.0.0.1:0
 * --db :memory: --demo` (options change the parts) and waits for the port it
 * prints. The handle talks to the test routes.
 */
export async function startBackoffice({ page = true, demo = true, testHooks = true, db = ':memory:', args = [] } = {}) {
  const argv = ['--listen', '127.0.0.1:0', '--db', db];
  if (testHooks) argv.push('--test-hooks');
  if (page) argv.push('--page', await buildE2ePage());
  if (demo) argv.push('--demo');
  argv.push(...args);
  if (!existsSync(BACKOFFICE)) throw new Error(`${BACKOFFICE} is missing: build the project first`);

  const child = spawn(BACKOFFICE, argv, { stdio: ['ignore', 'pipe', 'pipe'] });
  // Never outlive the test process, even when it ends without its after hooks.
  const killOnExit = () => child.kill('SIGKILL');
  process.once('exit', killOnExit);
  child.once('exit', () => process.off('exit', killOnExit));
  let output = '';
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => { output += text; });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => fail(new Error(`no port printed within 60 s:\n${output}`)), 60_000);
    function fail(error) {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(error);
    }
    child.stdout.on('data', (text) => {
      output += text;
      const match = /Listening on http:\/\/[^:\s]+:(\d+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.once('exit', (code, signal) => fail(new Error(`tarvik-backoffice ended (${code ?? signal}):\n${output}`)));
  });

  const url = `http://127.0.0.1:${port}`;
  const testRoute = async (method, path, body) => {
    const response = await fetch(`${url}/_test${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`/_test${path} answered ${response.status}: ${json.message}`);
    return json;
  };
  return {
    url,
    apiUrl: `${url}${E2E_API_BASE}`,
    port,
    get output() { return output; },
    /** The pairing code printed at start (with demo data). */
    startCode: /^([A-Z0-9]{4}-[A-Z0-9]{4})$/m.exec(output)?.[1] ?? null,
    /** Queues a scripted answer: { path, method?, status?, body?, raw_body?, delay_ms?, count?, reset? }. */
    fault: (spec) => testRoute('POST', '/faults', spec),
    /** Every sale that arrived: [{ transaction_id, arrivals, recorded, sale }]. */
    sales: async () => (await testRoute('GET', '/sales')).data,
    /** A fresh one-time pairing code. */
    pairingCode: async () => (await testRoute('POST', '/pairing-code', {})).code,
    /** Makes every terminal key unknown, so activation answers "pairing". */
    revokeTerminals: () => testRoute('POST', '/revoke-terminals', {}),
    /** Clears scripted answers, recorded sales and sign-in lockouts. */
    reset: () => testRoute('POST', '/reset', {}),
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = once(child, 'exit');
      child.kill('SIGTERM');
      await exited;
    },
  };
}

/**
 * Launches Chromium with a fresh temporary profile. `camera` is a video file
 * for the fake camera (see makeQrVideo); `args` are further flags.
 */
export async function launchChromium({ camera, args = [], viewport = { width: 1280, height: 800 } } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'tarvik-chromium-'));
  const flags = [...CHROMIUM_ARGS, ...args];
  if (camera) {
    flags.push('--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      `--use-file-for-fake-video-capture=${camera}`);
  }
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM_PATH, headless: true, args: flags, viewport,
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
  await run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-loop', '1', '-i', png, '-t', String(seconds),
    '-r', '10', '-vf',
    'scale=640:480:force_original_aspect_ratio=decrease,pad=640:480:(ow-iw)/2:(oh-ih)/2:color=white,format=yuvj420p',
    '-f', 'mjpeg', video]);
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
  before(async () => {
    rig.dir = await mkdtemp(join(tmpdir(), 'tarvik-e2e-'));
    rig.server = await startBackoffice(server);
    if (browser !== false) {
      const cameraFile = camera ? await makeQrVideo(await camera(rig), rig.dir) : undefined;
      rig.browser = await launchChromium({ ...browser, camera: cameraFile });
      rig.context = rig.browser.context;
    }
  });
  after(async () => {
    await rig.browser?.close();
    await rig.server?.stop();
    if (rig.dir) await rm(rig.dir, { recursive: true, force: true });
  });
  return rig;
}

/**
 * Gives `page` a terminal's local storage before its first load: the
 * origin's storage is cleared and filled with `entries` (key -> string; for
 * a signed-in terminal, the rig's `signIn(server).storage`). Only once per
 * page, so a reload then keeps what the page stored since, as a restart of
 * the terminal would. Call it before `page.goto`.
 */
export async function seedTerminal(page, entries = {}) {
  await page.addInitScript((seed) => {
    try {
      if (sessionStorage.getItem('tarvik-e2e-seeded')) return;
      sessionStorage.setItem('tarvik-e2e-seeded', 'yes');
      localStorage.clear();
      for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
    } catch {
      // A frame without storage (about:blank) has nothing to seed.
    }
  }, entries);
}
