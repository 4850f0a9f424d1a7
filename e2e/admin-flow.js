// What the owner's page's browser tests share: a back office on a database
// the command line can reach too (a file, or a schema of its own on the
// PostgreSQL pass), owner accounts made with `users add`, the page opened
// and signed in through its form, calls to the owner's API with a cookie,
// and sales posted through the terminals' API.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { after } from 'node:test';
import { BACKOFFICE, freshPostgresDatabase } from '../tests/support/backoffice.js';

export const OWNER = { email: 'owner@shop.test', name: 'Olu Owner', role: 'owner', password: 'counter-top-42' };
export const MANAGER = { email: 'mo@shop.test', name: 'Mo Manager', role: 'manager', password: 'back-room-77' };

/**
 * A database for one test file's back office that `tarvik-backoffice
 * COMMAND --db` reaches as well: a fresh schema on the PostgreSQL pass, else
 * a file removed after the file's tests.
 */
export function sharedDatabase() {
  const postgres = freshPostgresDatabase();
  if (postgres) return postgres;
  const dir = mkdtempSync(join(tmpdir(), 'tarvik-admin-e2e-'));
  after(() => rmSync(dir, { recursive: true, force: true }));
  return join(dir, 'shop.db');
}

/** Runs `tarvik-backoffice ARGS --db db`, with `input` on standard input; its standard output. */
export function command(db, args, input = '') {
  return new Promise((resolve, reject) => {
    const child = spawn(BACKOFFICE, [...args, '--db', db], { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (text) => (out += text));
    child.stderr.on('data', (text) => (err += text));
    child.on('error', reject);
    child.on('close', (code) =>
      code === 0 ? resolve(out) : reject(new Error(`${args.join(' ')} ended ${code}: ${err || out}`)),
    );
    child.stdin.end(input);
  });
}

/** An account for the owner's page, as the README has the owner make it. */
export async function addUser(db, user) {
  await command(
    db,
    ['users', 'add', '--email', user.email, '--name', user.name, '--role', user.role],
    `${user.password}\n`,
  );
}

/** `report --date day --format json` (and `--store`), parsed. */
export async function reportJson(db, day, store) {
  const args = ['report', '--date', day, '--format', 'json', ...(store ? ['--store', String(store)] : [])];
  return JSON.parse(await command(db, args));
}

/**
 * A new page of the browser at the owner's page, signed out. Anything the page's policy
 * blocks or any script error is kept in `page.problems`.
 */
export async function openAdmin(rig, hash = '') {
  // Signed out at the start, whatever the test before left behind.
  await rig.context.clearCookies();
  const page = await rig.context.newPage();
  page.setDefaultTimeout(30_000);
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' && !/Failed to load resource/.test(message.text())) {
      page.problems.push(`console: ${message.text()}`);
    }
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`policy: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  await page.goto(`${rig.server.url}/admin/${hash}`);
  await page.locator('#sign-in-email:visible, [data-sign-out]:visible').first().waitFor();
  return page;
}

/** Signs in through the form and waits for the screens. */
export async function signInAs(page, user) {
  await page.locator('#sign-in-email').fill(user.email);
  await page.locator('#sign-in-password').fill(user.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('[data-sign-out]').waitFor({ state: 'visible' });
}

/** The page's session cookie as the browser holds it. */
export async function sessionCookie(context) {
  return (await context.cookies()).find((cookie) => cookie.name === 'tarvik_admin');
}

/** A call to the owner's API from outside the browser, with a cookie value. */
export async function adminCall(server, cookieValue, method, path, { body, csrf } = {}) {
  const headers = { Accept: 'application/json', Cookie: `tarvik_admin=${cookieValue}` };
  if (csrf) headers['X-CSRF-Token'] = csrf;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(`${server.url}/admin/api${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // not JSON
  }
  return { status: response.status, json, text };
}

// "2026-03-14T09:10:00+01:00" in this process's zone (the back office's).
export function localIso(date) {
  const pad = (n) => String(Math.abs(n)).padStart(2, '0');
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  return (
    `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
    `T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}` +
    `${sign}${pad(Math.trunc(offset / 60))}:${pad(offset % 60)}`
  );
}

export function localDate(date) {
  return localIso(date).slice(0, 10);
}

// Whole cents, halves away from zero, as the register and the back office round.
const cents = (value) => Math.sign(value) * Math.round(Math.abs(Number((value * 100).toPrecision(15))));

/**
 * Posts a sale through the terminals' API as a register does: `lines` of
 * { product, quantity } from the catalogue, sold at `soldAt`. Returns the
 * sale's total in cents.
 */
export async function postSale(server, signedIn, { lines, payment = 'cash', soldAt, taxRate = 0 }) {
  const products = lines.map(({ product, quantity }) => ({
    id: product.id,
    quantity,
    price: Number(product.sale_price),
    discount: 0,
  }));
  const subtotalCents = products.reduce((sum, line) => sum + cents(line.price * line.quantity), 0);
  const totalCents = subtotalCents + cents((subtotalCents / 100) * taxRate);
  const body = {
    transaction_id: randomUUID(),
    user_id: signedIn.user?.id ?? 1,
    client_id: 1,
    payment_method: payment,
    is_refund: false,
    products,
    labels: [],
    subtotal: subtotalCents / 100,
    discount_total: 0,
    total: totalCents / 100,
    sold_at: localIso(soldAt),
    state: 'fresh',
  };
  const response = await fetch(`${server.apiUrl}/new-sale`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${signedIn.token}` },
    body: JSON.stringify(body),
  });
  if (response.status !== 201) throw new Error(`new-sale answered ${response.status}: ${await response.text()}`);
  return { totalCents, transaction_id: body.transaction_id };
}
