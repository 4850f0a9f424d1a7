// Start-up benchmark: time from exec to DOMContentLoaded and to Alpine
// initialised, for the shell (its automation build with --unique: the same
// library and start-up path as tarvik-pos, single-instance registration
// included, plus a script that reports the moments) and for WebKitGTK's
// MiniBrowser loading the same built page (BUILD_DIR/page) from a loopback
// server with the same reporting script at the top of the page. Runs
// alternate between the two.
// Then the shell alone, signed in with a large catalogue cached: exec to the
// register's product grid painted.
//
//   node bench/startup/startup.mjs BUILD_DIR [RUNS] [CACHED_PRODUCTS]
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { startSession, waitFor } from '../../tests/shell/webdriver.js';

// The register component, or a return of false while the page has not started it.
const APP_READY =
  "const root = document.querySelector('[x-data]'); if (!window.Alpine || !root?._x_dataStack) return false;" +
  ' const app = window.Alpine.$data(root);';
import { signIn, startSeededBackoffice } from '../register/rig.mjs';

const root = resolve(new URL('../..', import.meta.url).pathname);
const build = resolve(process.argv[2] ?? 'build');
const runs = Number(process.argv[3] ?? 10);
const cachedProducts = Number(process.argv[4] ?? 20000);
const dist = join(build, 'page');
const shellBinary = join(build, 'tarvik-pos-automation');
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// The reporting script: the same text the automation build injects.
const marksScript = (url) =>
  `(() => { const url = '${url}'; const marks = {};` +
  "const send = () => fetch(url, {method: 'POST', body: JSON.stringify(marks)}).catch(() => {});" +
  'const now = () => performance.timeOrigin + performance.now();' +
  "document.addEventListener('DOMContentLoaded', () => { marks.domContentLoaded = now(); send(); });" +
  "document.addEventListener('alpine:initialized', () => { marks.alpineInitialized = now(); send(); });" +
  '})();';

let waiting = null;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer((request, response) => {
  response.setHeader('Access-Control-Allow-Origin', '*');
  const path = new URL(request.url, 'http://x').pathname;
  if (path === '/__marks' && request.method === 'POST') {
    let body = '';
    request.on('data', (chunk) => {
      body += chunk;
    });
    request.on('end', () => {
      response.end();
      waiting?.(JSON.parse(body));
    });
    return;
  }
  const file = join(dist, normalize(path === '/' ? '/index.html' : path));
  if (!file.startsWith(dist) || !existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  response.setHeader('Content-Type', types[extname(file)] ?? 'application/octet-stream');
  let body = readFileSync(file);
  if (file.endsWith('index.html')) {
    body = body.toString().replace('<head>', `<head><script>${marksScript(marksUrl)}</script>`);
  }
  response.end(body);
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const origin = `http://127.0.0.1:${server.address().port}`;
const marksUrl = `${origin}/__marks`;

const domAndAlpine = (marks) => marks.domContentLoaded && marks.alpineInitialized;

async function once(command, args, env, until = domAndAlpine) {
  const result = {};
  const finished = new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`${command}: no marks within 30 s`)), 30000);
    waiting = (marks) => {
      Object.assign(result, marks);
      if (until(result)) {
        clearTimeout(timer);
        done();
      }
    };
  });
  const start = Date.now();
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: 'ignore' });
  try {
    await finished;
  } finally {
    waiting = null;
    const exited = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
    await exited;
    clearTimeout(timer);
  }
  return {
    dcl: result.domContentLoaded - start,
    alpine: result.alpineInitialized - start,
    painted: result.registerPainted - start,
    products: result.products,
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const scratch = mkdtempSync(join(tmpdir(), 'tarvik-bench-'));
const env = {
  XDG_DATA_HOME: join(scratch, 'data'),
  XDG_CACHE_HOME: join(scratch, 'cache'),
  XDG_CONFIG_HOME: join(scratch, 'config'),
};
const targets = {
  shell: () => once(shellBinary, ['--startup-marks', marksUrl, '--unique'], env),
  MiniBrowser: () => once(miniBrowser, [`${origin}/`], env),
};
const samples = { shell: [], MiniBrowser: [] };
let cached = null;
try {
  // One unmeasured start each, so both begin with warm file caches.
  for (const run of Object.values(targets)) await run();
  for (let i = 0; i < runs; i++) {
    for (const [name, run] of Object.entries(targets)) samples[name].push(await run());
  }
  if (cachedProducts > 0) cached = await cachedRegisterStarts();
} finally {
  server.close();
  rmSync(scratch, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
}

const ms = (value) => `${value.toFixed(0).padStart(6)} ms`;
const figures = {};
console.log(`Start-up, median of ${runs} runs (exec to event):`);
console.log('                      DOMContentLoaded   Alpine initialised');
for (const [name, list] of Object.entries(samples)) {
  figures[name] = { dcl: median(list.map((s) => s.dcl)), alpine: median(list.map((s) => s.alpine)) };
  console.log(`  ${name.padEnd(18)}  ${ms(figures[name].dcl)}          ${ms(figures[name].alpine)}`);
}
console.log(
  `  ratio shell/MiniBrowser  ${(figures.shell.dcl / figures.MiniBrowser.dcl).toFixed(2)}` +
    `               ${(figures.shell.alpine / figures.MiniBrowser.alpine).toFixed(2)}`,
);

// Exec to the register painted, signed in, with the catalogue cached: the
// automation build stores a session through WebDriver and lets the page
// fetch and cache the catalogue; then timed starts on that storage.
async function cachedRegisterStarts() {
  const apiBase = new URL(readFileSync(join(build, 'page-api-base.txt'), 'utf8').trim());
  const backoffice = await startSeededBackoffice(cachedProducts, {
    listen: `${apiBase.hostname}:${apiBase.port || 80}`,
    page: false,
  });
  const profile = mkdtempSync(join(tmpdir(), 'tarvik-bench-cached-'));
  const profileEnv = {
    XDG_DATA_HOME: join(profile, 'data'),
    XDG_CACHE_HOME: join(profile, 'cache'),
    XDG_CONFIG_HOME: join(profile, 'config'),
  };
  try {
    const session = await startSession({ binary: shellBinary, env: profileEnv });
    try {
      await session.waitForPage();
      const entries = await signIn(backoffice);
      await session.execute(
        'for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);',
        entries,
      );
      await session.navigate(await session.url());
      // The catalogue is cached in IndexedDB once it is in memory and its
      // writes have finished.
      await waitFor(() => session.execute(`${APP_READY} return app.products.length > 0;`), {
        timeout: 120000,
        what: 'the catalogue to be loaded',
      });
      await session.evaluate(`${APP_READY} await app.whenCatalogueSaved(); return true;`);
    } finally {
      await session.quit();
    }
    const painted = (marks) => marks.registerPainted !== undefined;
    const times = [];
    let products = 0;
    await once(shellBinary, ['--startup-marks', marksUrl, '--unique'], profileEnv, painted);
    for (let i = 0; i < runs; i++) {
      const result = await once(shellBinary, ['--startup-marks', marksUrl, '--unique'], profileEnv, painted);
      times.push(result.painted);
      products = result.products;
    }
    return { median: median(times), products };
  } finally {
    await backoffice.server.stop();
    rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  }
}

if (cached) {
  console.log(
    `  shell, signed in, ${cached.products} products cached: exec to the register painted ` +
      `${ms(cached.median)} (median of ${runs})`,
  );
}

// The asset set as the build embeds it (the build tool's own summary).
const generated = join(scratch + '-assets.cpp');
const summary = execFileSync(join(build, 'src', 'embed_assets'), [dist, join(root, 'icons', '32x32.png'), generated])
  .toString()
  .trim()
  .split('\n')
  .pop();
rmSync(generated, { force: true });
console.log(summary);
