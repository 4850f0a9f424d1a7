// What the register benchmark needs around the page: the reference back
// office with a seeded catalogue, the page built for it, a browser, and a
// signed-in session to seed into local storage.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Starts `tarvik-backoffice --demo --products N` on a free loopback port,
// serving the page from `pageDir`. Resolves once it listens, with its URL,
// the pairing code and the demo staff it printed.
export function startBackoffice({ buildDir, pageDir, products }) {
  const program = path.join(buildDir, 'tarvik-backoffice');
  if (!existsSync(program)) throw new Error(`${program} is missing: build it first`);
  const child = spawn(
    program,
    ['--listen', '127.0.0.1:0', '--db', ':memory:', '--demo', '--products', String(products), '--page', pageDir],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let output = '';
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', () => resolve());
      child.kill('SIGTERM');
    });
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`tarvik-backoffice ended (${code}) before listening:\n${output}`)));
    child.stderr.on('data', (chunk) => (output += chunk));
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const listening = output.match(/Listening on (http:\/\/127\.0\.0\.1:\d+)\/api\/v1/);
      if (!listening) return;
      const lines = output.split('\n');
      const codeAt = lines.findIndex((line) => line.startsWith('Pairing code'));
      const pairingCode = lines.slice(codeAt + 1).find((line, i, rest) => line.trim() !== '' && (rest[i + 1] ?? '').trim() === '');
      const staff = [...output.matchAll(/^\s+.+? \(.+?\)\s+(\S+@\S+)\s+PIN (\d+)$/gm)].map((m) => ({ email: m[1], pin: m[2] }));
      resolve({
        url: `${listening[1]}/`,
        api: `${listening[1]}/api/v1`,
        productCount: Number(output.match(/Products: (\d+)/)?.[1] ?? products),
        pairingCode: pairingCode?.trim(),
        staff,
        stop,
      });
    });
  });
}

// Builds the page with the API under its own origin's "/api/v1", once per
// build directory (the build is quick to repeat, but its output is kept).
export async function buildPage(buildDir) {
  const outDir = path.join(buildDir, 'bench-page');
  await new Promise((resolve, reject) => {
    const child = spawn('npx', ['vite', 'build', '--logLevel', 'error'], {
      cwd: path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..'),
      env: { ...process.env, TARVIK_OUT_DIR: outDir, TARVIK_API_BASE_URL: '/api/v1' },
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`page build failed (${code})`))));
  });
  return outDir;
}

// Chromium on a fresh temporary profile (playwright-core makes one per launch).
export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
}

async function post(api, route, body, token) {
  const response = await fetch(`${api}${route}`, {
    method: 'POST',
    headers: {
      Accept: 'application/json',
      'Content-Type': 'application/json',
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok || answer.success === false) throw new Error(`${route} answered ${response.status}`);
  return answer;
}

// Pairs a terminal, activates it and signs the first demo staff member in;
// returns the local-storage entries of that signed-in terminal.
export async function signIn(server) {
  const paired = await post(server.api, '/auth/register-device', {
    code: server.pairingCode,
    is_safe: true,
    finger_print: 'bench-terminal',
    client: 'bench',
    runtime: 'chromium',
  });
  const terminalToken = paired.key;
  const activation = await post(server.api, '/auth/device-activation', { terminal_token: terminalToken });
  const member = server.staff[0];
  const login = await post(server.api, '/auth/login', {
    email: member.email,
    password: member.pin,
    terminal_token: terminalToken,
    abilities: ['pos:access', 'pos:transactions', 'pos:offline-sync'],
  });
  const staff = activation.staffs.find((record) => record.email === member.email) ?? activation.staffs[0];
  return {
    terminal_token: terminalToken,
    terminal_name: activation.terminal_name ?? 'Terminal',
    staffs: JSON.stringify(activation.staffs),
    staff: JSON.stringify(staff),
    store: JSON.stringify(activation.stores?.[0] ?? {}),
    branche: JSON.stringify(activation.branches?.[0] ?? {}),
    pos_auth_token: login.data.token,
    pos_auth_user: JSON.stringify(login.data.user),
    pos_auth_abilities: JSON.stringify(login.data.abilities),
    pos_is_locked: 'false',
  };
}
