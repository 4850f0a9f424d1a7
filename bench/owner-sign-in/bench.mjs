// How long the owner page's sign-in takes to answer, against the reference
// back office with one account:
//   right    the right password (200)
//   wrong    a wrong password for the account (401)
//   unknown  an e-mail with no account (401)
// The unknown/wrong ratio near 1 means the answer's time does not tell
// whether an e-mail has an account (the password is checked against a decoy
// digest then). The account is signed in rightly after every fourth wrong
// password, so that no lockout cuts the rounds short; every unknown e-mail
// is a new one for the same reason. Each figure is the median of N rounds.
//
// Usage: TARVIK_BUILD_DIR=build node bench/owner-sign-in/bench.mjs [N]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BACKOFFICE, startBackoffice } from '../../tests/support/backoffice.js';
import { median } from '../register/report.mjs';

const ROUNDS = Number(process.argv[2] ?? 40);
const PASSWORD = 'bench password 1';
const dir = mkdtempSync(join(tmpdir(), 'owner-sign-in-'));
const db = join(dir, 'shop.db');
execFileSync(BACKOFFICE, ['init', '--db', db, '--business', 'Bench Shop']);
execFileSync(BACKOFFICE, ['users', 'add', '--db', db, '--email', 'owner@bench.example', '--name', 'Owner'], {
  input: `${PASSWORD}\n`,
});
const server = await startBackoffice({ db, demo: false, testHooks: false });

async function signIn(email, password) {
  const started = performance.now();
  const response = await fetch(`${server.url}/admin/api/session`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });
  await response.arrayBuffer();
  return { status: response.status, ms: performance.now() - started };
}

try {
  const times = { right: [], wrong: [], unknown: [] };
  for (let round = 0; round < ROUNDS; round += 1) {
    const wrong = await signIn('owner@bench.example', 'not the password');
    const unknown = await signIn(`nobody-${round}@bench.example`, PASSWORD);
    if (wrong.status !== 401 || unknown.status !== 401) throw new Error(`answers ${wrong.status}, ${unknown.status}`);
    times.wrong.push(wrong.ms);
    times.unknown.push(unknown.ms);
    if (round % 4 === 3) {
      const right = await signIn('owner@bench.example', PASSWORD);
      if (right.status !== 200) throw new Error(`the right password answered ${right.status}`);
      times.right.push(right.ms);
    }
  }
  for (const [name, list] of Object.entries(times)) {
    console.log(`${name.padEnd(8)} ${median(list).toFixed(1)} ms (median of ${list.length})`);
  }
  console.log(`unknown/wrong ${(median(times.unknown) / median(times.wrong)).toFixed(2)}`);
} finally {
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
}
