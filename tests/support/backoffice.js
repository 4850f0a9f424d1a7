// The one rig for every test and benchmark that needs a running back office:
// starts `tarvik-backoffice --ready-json`, reads its JSON ready line, talks to
// its test hooks, and pairs and signs a terminal in through the public API.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = fileURLToPath(new URL('../..', import.meta.url));
export const BUILD_DIR = process.env.TARVIK_BUILD_DIR || join(ROOT, 'build');
export const BACKOFFICE = process.env.TARVIK_BACKOFFICE || join(BUILD_DIR, 'tarvik-backoffice');

/** The abilities a register asks for at sign-in. */
export const REGISTER_ABILITIES = ['pos:access', 'pos:transactions', 'pos:offline-sync'];

const START_TIMEOUT_MS = 60_000;

// Resolves with the first line the child prints that parses as the ready
// record; rejects when the child ends first or stays silent too long.
function readyLine(child, output) {
  return new Promise((resolve, reject) => {
    let pending = '';
    const timer = setTimeout(
      () => fail(new Error(`no ready line within ${START_TIMEOUT_MS} ms:\n${output.text}`)),
      START_TIMEOUT_MS,
    );
    function fail(error) {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(error);
    }
    const onExit = (code, signal) => fail(new Error(`tarvik-backoffice ended (${code ?? signal}):\n${output.text}`));
    child.once('exit', onExit);
    child.stdout.on('data', (text) => {
      pending += text;
      let newline;
      while ((newline = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, newline);
        pending = pending.slice(newline + 1);
        let record = null;
        try {
          record = JSON.parse(line);
        } catch {
          continue;
        }
        if (record?.ready === true) {
          clearTimeout(timer);
          child.off('exit', onExit);
          resolve(record);
          return;
        }
      }
    });
  });
}

let schemas = 0;

/**
 * On the PostgreSQL pass (TARVIK_TEST_POSTGRES names the throwaway cluster of
 * tests/support/with-postgres.sh), a new empty schema there, as the --db
 * connection string that reaches it; null otherwise.
 */
export function freshPostgresDatabase() {
  const base = process.env.TARVIK_TEST_POSTGRES;
  if (!base) return null;
  schemas += 1;
  const schema = `js${process.pid}_${schemas}`;
  execFileSync('psql', [base, '-qc', `CREATE SCHEMA ${schema}`]);
  return `${base} options='-c search_path=${schema}'`;
}

/**
 * Starts a back office on a free loopback port (by default an in-memory
 * database with the demo shop and the test hooks) and waits for its ready
 * line (on the PostgreSQL pass, a fresh schema instead of memory). `page` is
 * a built page directory to serve at `/`; `products` adds
 * synthetic products. The child never outlives the test process.
 */
export async function startBackoffice({
  demo = true,
  testHooks = true,
  db = ':memory:',
  page = null,
  products = 0,
  listen = '127.0.0.1:0',
  args = [],
  // Extra environment, e.g. { TZ: 'Pacific/Kiritimati' }: the back office's own zone.
  env = {},
} = {}) {
  if (!existsSync(BACKOFFICE)) throw new Error(`${BACKOFFICE} is missing: build the project first`);
  // A private database on either engine: in memory, or a schema of its own.
  if (db === ':memory:') db = freshPostgresDatabase() ?? db;
  const argv = ['--ready-json', '--listen', listen, '--db', db];
  if (demo) argv.push('--demo');
  if (testHooks) argv.push('--test-hooks');
  if (page) argv.push('--page', page);
  if (products) argv.push('--products', String(products));
  argv.push(...args);

  const child = spawn(BACKOFFICE, argv, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  const killOnExit = () => child.kill('SIGKILL');
  process.once('exit', killOnExit);
  child.once('exit', () => process.off('exit', killOnExit));
  const output = { text: '' };
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (text) => {
    output.text += text;
  });
  child.stderr.on('data', (text) => {
    output.text += text;
  });
  const ready = await readyLine(child, output);

  const testRoute = async (method, path, body) => {
    const response = await fetch(`${ready.url}/_test${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`/_test${path} answered ${response.status}: ${json.message}`);
    return json;
  };
  const ended = () => child.exitCode !== null || child.signalCode !== null;
  const end = async (signal) => {
    if (ended()) return;
    const exited = once(child, 'exit');
    child.kill(signal);
    await exited;
  };

  return {
    ready,
    url: ready.url,
    apiUrl: ready.api,
    port: ready.port,
    /** The one-time pairing code printed at start (demo data only). */
    pairingCode: ready.pairing_code,
    /** The demo staff: [{ name, role, email, pin }]. */
    staff: ready.staff,
    productCount: ready.products,
    child,
    /** Everything the server printed so far (for failure messages). */
    get output() {
      return output.text;
    },
    /** Queues a scripted answer: { path, method?, status?, body?, raw_body?, delay_ms?, count?, reset? }. */
    fault: (spec) => testRoute('POST', '/faults', spec),
    /** Every sale that arrived: [{ transaction_id, arrivals, recorded, sale }]. */
    sales: async () => (await testRoute('GET', '/sales')).data,
    /** A fresh one-time pairing code. */
    newPairingCode: async () => (await testRoute('POST', '/pairing-code', {})).code,
    /** Makes every terminal key unknown, so activation answers "pairing". */
    revokeTerminals: () => testRoute('POST', '/revoke-terminals', {}),
    /** Clears scripted answers, recorded sales and sign-in lockouts. */
    reset: () => testRoute('POST', '/reset', {}),
    stop: () => end('SIGTERM'),
    kill: () => end('SIGKILL'),
  };
}

async function post(server, route, body, token) {
  const headers = { Accept: 'application/json', 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(`${server.apiUrl}${route}`, { method: 'POST', headers, body: JSON.stringify(body) });
  const answer = await response.json().catch(() => ({}));
  if (!response.ok || answer.success === false) {
    throw new Error(`${route} answered ${response.status}: ${answer.message ?? ''}`);
  }
  return answer;
}

/**
 * Pairs a terminal with a pairing code (by default the one printed at start,
 * good once) and activates it. Returns its key and the activation answer
 * (business, branches, stores, staff).
 */
export async function pairTerminal(server, { code = server.pairingCode, fingerprint = 'test-terminal' } = {}) {
  if (!code) throw new Error('no pairing code: start the back office with demo data or pass one');
  const paired = await post(server, '/auth/register-device', {
    code: { raw: code },
    is_safe: true,
    finger_print: fingerprint,
    client: 'tarvik-pos',
    runtime: 'test',
  });
  const activation = await post(server, '/auth/device-activation', { terminal_token: paired.key });
  return { terminal_token: paired.key, activation };
}

/**
 * Signs a staff member in on a paired terminal (pairing one with a fresh code
 * when none is given). `storage` holds the local-storage entries of that
 * signed-in terminal, as the page writes them, ready to seed a page.
 */
export async function signIn(server, { staff = server.staff?.[0], terminal } = {}) {
  if (!staff) throw new Error('no staff member to sign in');
  // With test hooks a fresh code leaves the printed one for the test itself.
  const code = server.ready.test_hooks && server.pairingCode ? await server.newPairingCode() : server.pairingCode;
  const paired = terminal ?? (await pairTerminal(server, { code }));
  const { activation } = paired;
  const login = await post(server, '/auth/login', {
    email: staff.email,
    password: staff.pin,
    terminal_token: paired.terminal_token,
    abilities: REGISTER_ABILITIES,
  });
  const member = activation.staffs?.find((record) => record.email === staff.email) ?? activation.staffs?.[0] ?? {};
  const { token, user, abilities } = login.data;
  return {
    terminal_token: paired.terminal_token,
    terminal_id: activation.terminal_id ?? null,
    stores: activation.stores ?? [],
    token,
    user,
    abilities,
    storage: {
      terminal_token: paired.terminal_token,
      terminal_name: activation.terminal_name ?? 'Terminal',
      ...(activation.terminal_id ? { pos_terminal_number: String(activation.terminal_id) } : {}),
      staffs: JSON.stringify(activation.staffs ?? []),
      staff: JSON.stringify(member),
      store: JSON.stringify(activation.stores?.[0] ?? {}),
      branche: JSON.stringify(activation.branches?.[0] ?? {}),
      business: JSON.stringify(activation.client ?? {}),
      pos_auth_token: token,
      pos_auth_user: JSON.stringify(user),
      pos_auth_abilities: JSON.stringify(abilities),
      pos_is_locked: 'false',
    },
  };
}

/** The catalogue as the back office hands it to a signed-in terminal. */
export async function catalogueFor(server, signedIn) {
  const answer = await fetch(`${server.apiUrl}/products/all`, {
    headers: { Authorization: `Bearer ${signedIn.token}` },
  });
  if (!answer.ok) throw new Error(`the catalogue: HTTP ${answer.status}`);
  return (await answer.json()).data;
}
