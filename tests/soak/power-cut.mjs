// The power cut: the shell's automation build under WebDriver takes a sale,
// and at a random moment 0 to 2,000 ms after the submit press its whole
// process group (the shell and the engine's web and network processes) is
// killed with SIGKILL. The shell then starts again on the same data
// directory and syncs. Every sale whose success overlay appeared must be on
// the server exactly once; sales booked that the cashier never saw complete
// are counted, not failed.
//
// With `cut: 'journaled'` the cut comes between the journal write and the
// post's answer instead: the back office holds each sale's answer back, and
// the cut follows as soon as the page's journal holds the sale. The run then
// also reads the receipt numbers of the booked sales: 1 to N, none twice, and
// each chained to the one before.
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD_DIR, signIn, startBackoffice } from '../support/backoffice.js';
import { isRunning, startSession, waitFor } from '../shell/webdriver.js';
import { reconcile } from './ledger.mjs';
import { CHAIN_START, chainLink } from '../../web/script/sale-chain.js';
import {
  METHODS,
  click,
  clickTile,
  confirmedSync,
  journaled,
  random,
  readState,
  stockedTiles,
  watchOverlay,
} from './page.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The page learns the moment its success overlay shows through this server.
function overlayListener() {
  const seen = new Set();
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => {
      body += chunk;
    });
    request.on('end', () => {
      if (body) seen.add(body);
      response.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end();
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        url: `http://127.0.0.1:${server.address().port}/seen`,
        seen,
        close: () => new Promise((done) => server.close(done)),
      }),
    ),
  );
}

// The shell in a process group of its own (its engine processes join it), so
// the cut takes exactly the shell's processes and nothing of the harness.
function groupLeaderWrapper(dir, binary) {
  const wrapper = join(dir, 'tarvik-pos-in-own-group');
  writeFileSync(wrapper, `#!/bin/sh\nexec setsid ${JSON.stringify(binary)} "$@"\n`);
  chmodSync(wrapper, 0o755);
  return wrapper;
}

// What the booked sales' receipt numbers say: the numbers missing below the
// last, the numbers held twice, and those whose chain does not follow.
export async function numberingOf(records) {
  const numbered = records.filter((record) => Number.isInteger(record?.sequence));
  const bySequence = new Map();
  for (const record of numbered) bySequence.set(record.sequence, [...(bySequence.get(record.sequence) ?? []), record]);
  const last = Math.max(0, ...bySequence.keys());
  const missing = [];
  const repeated = [];
  const broken = [];
  for (let sequence = 1; sequence <= last; sequence += 1) {
    const held = bySequence.get(sequence) ?? [];
    if (held.length === 0) missing.push(sequence);
    if (held.length > 1) repeated.push(sequence);
    const before = sequence === 1 ? [{ chain: CHAIN_START }] : (bySequence.get(sequence - 1) ?? []);
    for (const record of held) {
      const links = await Promise.all(before.map((prior) => chainLink(prior.chain, record, globalThis.crypto.subtle)));
      if (before.length > 0 && !links.includes(record.chain)) broken.push(sequence);
    }
  }
  return { numbered: numbered.length, unnumbered: records.length - numbered.length, last, missing, repeated, broken };
}

export async function runPowerCuts({ rounds, seed = Date.now(), log = () => {}, cut = 'random', db = ':memory:' }) {
  const rnd = random(seed);
  const binary = join(BUILD_DIR, 'tarvik-pos-automation');
  const compiledIn = new URL(readFileSync(join(BUILD_DIR, 'page-api-base.txt'), 'utf8').trim()).origin;
  const server = await startBackoffice({ products: 200, db });
  const listener = await overlayListener();
  const root = mkdtempSync(join(tmpdir(), 'tarvik-soak-power-'));
  const wrapper = groupLeaderWrapper(root, binary);
  const env = {
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    MESA_SHADER_CACHE_DISABLE: 'true',
  };
  // The overlay's report goes to the listener, which the page's
  // Content-Security-Policy must let it reach.
  const args = ['--rewrite-origin', compiledIn, server.url, '--connect-origin', listener.url];
  const made = [];
  const unsynced = [];
  const started = Date.now();
  let session = null;

  const open = async () => {
    session = await startSession({ binary: wrapper, env, args });
    await session.waitForPage(30000);
  };
  const inPage = (fn, ...values) => session.execute(`return (${fn})(...arguments);`, ...values);
  const stateNow = () => inPage(readState);
  // After a start: the catalogue on screen, then the queue (with what the
  // journal put back) synced until empty; faults are off, so one pass should do.
  const settle = async (round) => {
    await waitFor(async () => (await stateNow())?.products > 0, { timeout: 30000, what: 'the catalogue' });
    await waitFor(async () => !(await stateNow()).syncing, { timeout: 30000, what: 'running passes to end' });
    await session.evaluate(`return (${confirmedSync})();`);
    const after = await stateNow();
    if (after.pending > 0 || after.stored > 0) unsynced.push({ round, pending: after.pending, stored: after.stored });
  };

  try {
    const { storage } = await signIn(server);
    await open();
    await session.execute(
      'localStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);',
      storage,
    );
    await session.navigate(await session.url());
    await session.waitForPage(30000);

    for (let round = 1; round <= rounds; round += 1) {
      await settle(round);
      const tiles = await inPage(stockedTiles);
      if (tiles.length === 0) throw new Error('no product with stock on screen');
      for (let i = 1 + rnd.int(2); i > 0; i -= 1) {
        if (!(await inPage(clickTile, rnd.pick(tiles).name))) throw new Error('a stocked tile went away');
      }
      // The pay button follows the basket on the page's next tick.
      await waitFor(async () => inPage(click, '#pay-now'), { timeout: 30000, what: 'the pay button' });
      const method = rnd.pick(METHODS);
      await waitFor(async () => inPage(click, `#checkout-dialog [data-method="${method}"]`), {
        timeout: 30000,
        what: 'the payment dialog',
      });
      const before = await stateNow();
      if (!before.checkout || before.method !== method)
        throw new Error(`payment dialog not ready: ${JSON.stringify(before)}`);
      const sale = {
        transaction_id: before.transaction_id,
        content: { payment_method: method, total: before.total, products: before.lines },
        seen: false,
      };
      made.push(sale);
      await inPage(watchOverlay, sale.transaction_id, listener.url);
      if (cut === 'journaled') {
        // The answer comes long after the cut; the sale takes effect only then.
        await server.fault({ path: '/new-sale', delay_ms: 20000 });
        if (!(await inPage(click, '#submit-sale'))) throw new Error('no submit button');
        await waitFor(async () => session.evaluate(`return (${journaled})(arguments[0]);`, sale.transaction_id), {
          timeout: 10000,
          what: 'the sale in the journal',
        });
      } else {
        const cutAfter = rnd.int(2001);
        if (!(await inPage(click, '#submit-sale'))) throw new Error('no submit button');
        const pressed = Date.now();
        await sleep(Math.max(0, cutAfter - (Date.now() - pressed)));
      }
      process.kill(-session.shellPid, 'SIGKILL');
      await waitFor(() => !isRunning(session.shellPid), { what: 'the shell to die' });
      await sleep(50); // a report already on the wire still lands
      sale.seen = listener.seen.has(sale.transaction_id);
      await session.quit();
      session = null;
      await open();
      if (round % 10 === 0) log(`  ${round}/${rounds} power cuts, ${Math.round((Date.now() - started) / 1000)} s`);
    }
    await settle(rounds + 1);

    const booked = (await server.sales()).filter((entry) => entry.recorded);
    const result = reconcile(made, booked);
    return {
      numbering: await numberingOf(booked.map((entry) => entry.sale)),
      rounds,
      seen: made.filter((sale) => sale.seen).length,
      unsynced,
      seconds: Math.round((Date.now() - started) / 1000),
      ...result,
    };
  } finally {
    await session?.quit().catch(() => {});
    await listener.close();
    await server.stop();
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  }
}
