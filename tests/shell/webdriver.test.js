// The shell's web view, driven through WebDriver: what the page can rely on
// (bridge object, secure context, its own origin, cross-origin requests to the
// back office) and that what it stores survives a quit.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../e2e/fixtures.js';
import { isRunning, startSession, waitFor } from './webdriver.js';

const DIST = process.env.TARVIK_DIST_DIR;

function storageEnv(root) {
  // No shader cache: an engine process still finishing after the shell quit
  // would write into the directory as it is removed.
  return { XDG_DATA_HOME: join(root, 'data'), XDG_CACHE_HOME: join(root, 'cache'), MESA_SHADER_CACHE_DISABLE: 'true' };
}

function listen(handler) {
  return new Promise((resolve) => {
    const server = createServer(handler);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

describe('the page inside the shell', () => {
  let root;
  let session;
  // A stand-in back office on a loopback port, which the page's policy lets
  // it reach: what it was asked, and its answers.
  let backOffice;
  const seen = [];
  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'tarvik-webdriver-'));
    backOffice = await listen((request, response) => {
      seen.push({
        method: request.method,
        origin: request.headers.origin,
        auth: request.headers.authorization,
        askedHeaders: request.headers['access-control-request-headers'],
      });
      response.setHeader('Access-Control-Allow-Origin', request.headers.origin ?? '*');
      if (request.method === 'OPTIONS') {
        response.setHeader('Access-Control-Allow-Methods', 'POST');
        response.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type');
        response.writeHead(204).end();
        return;
      }
      let body = '';
      request.on('data', (chunk) => {
        body += chunk;
      });
      request.on('end', () => {
        response.setHeader('Content-Type', 'application/json');
        response.end(JSON.stringify({ received: JSON.parse(body) }));
      });
    });
    const origin = `http://127.0.0.1:${backOffice.address().port}`;
    session = await startSession({ env: storageEnv(root), args: ['--connect-origin', origin] });
    await session.waitForPage();
  });
  after(async () => {
    await session?.quit();
    backOffice?.close();
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  });

  it('finds the bridge object, defined before the page script ran', async () => {
    const bridge = await session.execute(
      'return { type: typeof window.__TARVIK__, shell: window.__TARVIK__?.shell, ' +
        "frozen: Object.isFrozen(window.__TARVIK__), writable: Object.getOwnPropertyDescriptor(window, '__TARVIK__').writable }",
    );
    assert.deepEqual(bridge, { type: 'object', shell: 'tarvik-pos', frozen: true, writable: false });
  });

  it('is a secure context on its own origin, with random UUIDs and subtle crypto', async () => {
    const facts = await session.execute(
      'return { secure: isSecureContext, origin: location.origin, uuid: crypto.randomUUID(), ' +
        'subtle: typeof crypto.subtle?.digest, title: document.title }',
    );
    assert.equal(facts.secure, true);
    assert.equal(facts.origin, 'tarvik://localhost');
    assert.match(facts.uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(facts.subtle, 'function');
    const markup = readFileSync(join(DIST, 'index.html'), 'utf8');
    assert.equal(facts.title, markup.match(/<title>(.*)<\/title>/)[1]);
  });

  it('receives content types and the allowed origin in the response headers', async () => {
    const answers = await session.evaluate(`
      const css = document.querySelector('link[rel=stylesheet]').getAttribute('href');
      const read = async (path) => {
        const response = await fetch(path);
        return [response.status, response.headers.get('content-type'),
                response.headers.get('access-control-allow-origin')];
      };
      return { css: await read(css), missing: await read('/assets/missing.js'), root: await read('/') };`);
    assert.deepEqual(answers.css, [200, 'text/css', 'tarvik://localhost']);
    assert.deepEqual(answers.missing, [200, 'text/html', 'tarvik://localhost']);
    assert.deepEqual(answers.root, [200, 'text/html', 'tarvik://localhost']);
  });

  it('gets the whole script for two requests made at once', async () => {
    const lengths = await session.evaluate(`
      const script = document.querySelector('script[type=module]').getAttribute('src');
      const bodies = await Promise.all([fetch(script), fetch(script)].map(async (r) => (await r).arrayBuffer()));
      return { script, lengths: bodies.map((body) => body.byteLength) };`);
    const size = readFileSync(join(DIST, lengths.script)).length;
    assert.deepEqual(lengths.lengths, [size, size]);
  });

  it('posts JSON with an Authorization header to a loopback server', async () => {
    const url = `http://127.0.0.1:${backOffice.address().port}/api/v1/sales`;
    const result = await session.evaluate(
      `
      const response = await fetch(arguments[0], { method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer test-token' },
        body: JSON.stringify({ total: 1250.5 }) });
      return { status: response.status, body: await response.json() };`,
      url,
    );
    assert.deepEqual(result, { status: 200, body: { received: { total: 1250.5 } } });
    assert.equal(seen[0].method, 'OPTIONS');
    assert.match(seen[0].askedHeaders, /authorization/i);
    assert.deepEqual(seen[1], {
      method: 'POST',
      origin: 'tarvik://localhost',
      auth: 'Bearer test-token',
      askedHeaders: undefined,
    });
  });

  it('serves the markup with its Content-Security-Policy, and the page is held to it', async () => {
    const policy = await session.evaluate(`return (await fetch('/')).headers.get('content-security-policy');`);
    for (const directive of [
      "default-src 'none'",
      "object-src 'none'",
      "frame-src 'none'",
      "base-uri 'none'",
      `connect-src 'self' http://127.0.0.1:8787 http://127.0.0.1:${backOffice.address().port}`,
    ]) {
      assert.ok(policy.split('; ').includes(directive), `${directive} in ${policy}`);
    }
    assert.match(policy, /script-src 'self' 'wasm-unsafe-eval'(;|$)/);

    const held = await session.evaluate(`
      const violations = [];
      document.addEventListener('securitypolicyviolation', (event) => violations.push(event.effectiveDirective));
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(script);
      const elsewhere = await fetch('http://127.0.0.1:9/').then(() => 'fetched', (error) => error.name);
      let compiled;
      try {
        compiled = Function('return "compiled"')();
      } catch (error) {
        compiled = error.name;
      }
      const box = document.createElement('div');
      box.innerHTML = '<span style="display: none">hidden by a style the markup has</span>' +
        '<span style="display: block">a style the markup does not have</span>';
      document.body.appendChild(box);
      const [own, other] = Array.from(box.children, (span) => getComputedStyle(span).display);
      box.remove();
      script.remove();
      await new Promise((resolve) => setTimeout(resolve, 100));
      return { inlineRan: window.__inlineRan === true, elsewhere, compiled, own, other, violations: [...new Set(violations)].sort() };`);
    assert.deepEqual(held, {
      inlineRan: false,
      elsewhere: 'TypeError',
      compiled: 'EvalError',
      own: 'none',
      other: 'inline',
      violations: ['connect-src', 'script-src', 'script-src-elem', 'style-src-attr'],
    });
  });

  it('stays on the page when something tries to navigate it to a file', async () => {
    await session.execute("window.__stillHere = 'yes'; location.href = 'file:///etc/hostname'; return null");
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(await session.url(), 'tarvik://localhost');
    assert.equal(await session.execute('return window.__stillHere'), 'yes');
  });
});

describe('local storage across a restart', () => {
  const quits = {
    'closing the window': (session) => session.closeWindow(),
    SIGTERM: async (session) => {
      process.kill(session.shellPid, 'SIGTERM');
      await waitFor(() => !isRunning(session.shellPid), { timeout: 15000, what: 'the shell to exit' });
    },
  };
  for (const [how, quit] of Object.entries(quits)) {
    it(`keeps a value written right before ${how}`, async () => {
      const root = mkdtempSync(join(tmpdir(), 'tarvik-storage-'));
      const value = `sale-${Date.now()}-₦1250.50`;
      try {
        const first = await startSession({ env: storageEnv(root) });
        try {
          await first.waitForPage();
          await first.execute("localStorage.setItem('tarvik_test_value', arguments[0]); return null", value);
          await quit(first);
        } finally {
          await first.quit();
        }
        const second = await startSession({ env: storageEnv(root) });
        try {
          await second.waitForPage();
          assert.equal(await second.execute("return localStorage.getItem('tarvik_test_value')"), value);
        } finally {
          await second.quit();
        }
      } finally {
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
      }
    });
  }
});

describe('the same page in an ordinary browser', () => {
  it('finds no bridge object', async () => {
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
    const server = await listen((request, response) => {
      const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
      const file = join(DIST, path === '/' ? 'index.html' : path);
      if (!file.startsWith(DIST) || !existsSync(file)) {
        response.writeHead(404).end();
        return;
      }
      response.setHeader('Content-Type', types[extname(file)] ?? 'application/octet-stream');
      response.end(readFileSync(file));
    });
    const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
    try {
      const page = await browser.newPage();
      await page.goto(`http://127.0.0.1:${server.address().port}/`);
      await page.waitForFunction(() => !!document.querySelector('[x-data]')?._x_dataStack);
      assert.equal(await page.evaluate(() => typeof window.__TARVIK__), 'undefined');
    } finally {
      await browser.close();
      server.close();
    }
  });
});
