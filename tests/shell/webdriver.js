// A small W3C WebDriver client for the shell's automation build, driven
// through WebKitGTK's WebKitWebDriver. No npm package: fetch to the driver's
// loopback port.
//
//   const session = await startSession({ binary, env });
//   const title = await session.execute('return document.title');
//   await session.closeWindow();   // quits the shell the way a user would
//   await session.quit();          // ends the session and the driver

import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

const DRIVER = process.env.TARVIK_WEBDRIVER ?? 'WebKitWebDriver';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Direct children of pid that are still running.
export function childPids(pid) {
  const children = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(fields[1]) === pid && fields[0] !== 'Z') children.push(Number(name));
  }
  return children;
}

export function isRunning(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

// WebDriver's codes of the keys that type no character.
export const KEYS = Object.freeze({
  Tab: '\uE004',
  Enter: '\uE007',
  Alt: '\uE00A',
  Escape: '\uE00C',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
  F9: '\uE039',
});

export async function waitFor(condition, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

const COMMAND_TIMEOUT_MS = 120_000;

class WebDriverError extends Error {
  constructor(method, path, status, body) {
    const value = body?.value ?? {};
    super(`${method} ${path}: ${status} ${value.error ?? ''} ${value.message ?? ''}`.trim());
    this.error = value.error;
  }
}

async function startDriver(env) {
  const port = await freePort();
  const child = spawn(DRIVER, [`--port=${port}`, '--host=local'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const base = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${stderr}`);
      try {
        const response = await fetch(`${base}/status`);
        return (await response.json()).value?.ready;
      } catch {
        return false;
      }
    },
    { what: 'the WebDriver service' },
  );
  return { child, base, stderr: () => stderr };
}

async function command(base, method, path, body) {
  // A command the engine never answers fails the test instead of hanging it.
  const response = await fetch(base + path, {
    signal: AbortSignal.timeout(COMMAND_TIMEOUT_MS),
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const json = text ? JSON.parse(text) : {};
  if (!response.ok) throw new WebDriverError(method, path, response.status, json);
  return json.value;
}

// Replaces the page's local storage by `storage` (a signed-in terminal's
// entries) and reloads, so the register starts signed in.
export async function openSignedIn(session, storage) {
  await session.waitForPage();
  await session.execute(
    'localStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);',
    storage,
  );
  await session.navigate(await session.url());
  await session.waitForPage();
}

// Starts a driver and a session on the shell's automation build. The shell's
// web view opens its own page; env reaches the shell through the driver.
export async function startSession({ binary = process.env.TARVIK_AUTOMATION_BINARY, env = {}, args = [] } = {}) {
  if (!binary) throw new Error('no automation binary (set TARVIK_AUTOMATION_BINARY)');
  const driver = await startDriver(env);
  let created;
  try {
    created = await command(driver.base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } },
      },
    });
  } catch (error) {
    driver.child.kill('SIGTERM');
    throw error;
  }
  const id = created.sessionId;
  const shellPid = childPids(driver.child.pid)[0];
  const run = (method, path, body) => command(driver.base, method, `/session/${id}${path}`, body);

  const session = {
    id,
    shellPid,
    capabilities: created.capabilities,
    // Runs a function body in the page; its return value comes back as JSON.
    execute: (script, ...args) => run('POST', '/execute/sync', { script, args }),
    // The body receives a callback as its last argument: arguments[arguments.length - 1].
    executeAsync: (script, ...args) => run('POST', '/execute/async', { script, args }),
    // Awaits a promise-returning function body in the page.
    evaluate: (body, ...args) =>
      run('POST', '/execute/async', {
        script: `const done = arguments[arguments.length - 1];
                 Promise.resolve().then(() => (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)))
                   .then((value) => done({ value }), (error) => done({ error: String(error) }));`,
        args,
      }).then((result) => {
        if (result && 'error' in result) throw new Error(result.error);
        return result?.value;
      }),
    // Presses keys as a keyboard does, one after another: each entry is a
    // key (a character or one of KEYS) or a chord, an array of keys held
    // together (modifiers first). `pause` is the time between key presses.
    pressKeys: (keys, { pause = 120 } = {}) => {
      const actions = [];
      for (const entry of keys) {
        const chord = Array.isArray(entry) ? entry : [entry];
        for (const value of chord) actions.push({ type: 'keyDown', value });
        for (const value of [...chord].reverse()) actions.push({ type: 'keyUp', value });
        actions.push({ type: 'pause', duration: pause });
      }
      return run('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    },
    navigate: (url) => run('POST', '/url', { url }),
    url: () => run('GET', '/url'),
    title: () => run('GET', '/title'),
    setTimeouts: (timeouts) => run('POST', '/timeouts', timeouts),
    // Waits until the page has loaded and the page script started Alpine.
    waitForPage: (timeout = 15000) =>
      waitFor(
        () =>
          session.execute(
            "return document.readyState === 'complete' && !!window.Alpine && " +
              "!!document.querySelector('[x-data]')?._x_dataStack",
          ),
        { timeout, what: 'the page to start' },
      ),
    // Closes the window the way a user does; the shell then quits on its own.
    async closeWindow({ timeout = 15000 } = {}) {
      try {
        await run('DELETE', '/window');
      } catch (error) {
        if (error.error !== 'no such window') throw error;
      }
      if (shellPid) await waitFor(() => !isRunning(shellPid), { timeout, what: 'the shell to exit' });
    },
    // Ends the session: the window is closed first (so the shell quits
    // cleanly and fast), then the session and the driver go.
    async quit() {
      if (shellPid && isRunning(shellPid)) await session.closeWindow().catch(() => {});
      try {
        await run('DELETE', '');
      } catch {
        // The session may already be gone with its window.
      }
      driver.child.kill('SIGTERM');
      await waitFor(() => driver.child.exitCode !== null || driver.child.signalCode !== null, {
        what: 'the WebDriver service to stop',
      }).catch(() => driver.child.kill('SIGKILL'));
      if (shellPid && isRunning(shellPid)) process.kill(shellPid, 'SIGKILL');
    },
  };
  return session;
}
