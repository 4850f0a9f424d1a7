// Sales in the shell's own web view, against the reference back office: a
// cash sale delivered at once; a sale taken while the back office is down,
// kept through a hard kill of the shell (its queue write lost, the sale
// journal still holding it); the queue and the journal across a clean
// restart; both offline sales delivered once the network returns.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { catalogueFor, signIn, startBackoffice } from '../support/backoffice.js';
import { isRunning, startSession, waitFor } from './webdriver.js';
import { dropStoredQueue, storedQueue } from '../soak/page.mjs';

function storageEnv(root) {
  return { XDG_DATA_HOME: join(root, 'data'), XDG_CACHE_HOME: join(root, 'cache'), MESA_SHADER_CACHE_DISABLE: 'true' };
}

// The page's address of the back office is compiled in; tests run the back
// office on a free port and point the page's session store at it.
async function openRegister(session, apiUrl) {
  await session.waitForPage();
  await session.execute(
    "Alpine.$data(document.querySelector('[x-data]')).authStore.client.baseUrl = arguments[0]; return null",
    apiUrl,
  );
}

// Clicks through one sale the way a cashier does: product tiles, Pay Now,
// the method, submit; waits for the receipt dialog.
async function sell(session, names, method = 'cash') {
  await session.execute(
    `
    for (const name of arguments[0]) document.querySelector('[aria-label="Products"] button[aria-label^="' + name + ', "]').click();
    document.querySelector('#pay-now').click();
    return null;`,
    names,
  );
  await waitFor(
    () => session.execute("return getComputedStyle(document.querySelector('#checkout-dialog')).display !== 'none'"),
    { timeout: 20000, what: 'the payment dialog' },
  );
  await session.execute(`document.querySelector('#checkout-dialog [data-method="${method}"]').click(); return null`);
  await session.execute("document.querySelector('#submit-sale').click(); return null");
  await waitFor(
    () => session.execute("return getComputedStyle(document.querySelector('#receipt-dialog')).display !== 'none'"),
    { timeout: 20000, what: 'the receipt dialog' },
  );
  return session.execute("return document.querySelector('#printable-receipt').innerText");
}

const queue = (session) => session.execute(`return (${storedQueue})()`);

// The sale journal's records as the page's IndexedDB holds them.
const journal = (session) =>
  session.evaluate(`
  const db = await new Promise((resolve, reject) => {
    const request = indexedDB.open('tarvik-sales');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const records = await new Promise((resolve, reject) => {
    const request = db.transaction('sales').objectStore('sales').getAll();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  db.close();
  return records.map((r) => ({ id: r.transaction_id, delivered: r.delivered }));`);

describe('sales in the shell', () => {
  let root;
  let server;
  let signedIn;
  let catalogue;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'tarvik-shell-sales-'));
    server = await startBackoffice({ db: join(root, 'office.db') });
    signedIn = await signIn(server);
    catalogue = await catalogueFor(server, signedIn);
  });

  after(async () => {
    await server?.stop();
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  });

  it('delivers a cash sale, and keeps offline sales through a hard kill and a restart until the network returns', async () => {
    const env = storageEnv(root);
    const first = await startSession({ env, args: ['--connect-origin', server.url] });
    let offlineSale;
    try {
      await first.waitForPage();
      await first.execute(
        `
        localStorage.clear();
        for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);
        location.reload();
        return null;`,
        { ...signedIn.storage, products: JSON.stringify(catalogue) },
      );
      await waitFor(
        () =>
          first.execute(
            "return performance.getEntriesByType('navigation')[0]?.type === 'reload' && " +
              '!!document.querySelector(\'[aria-label="Products"] button[aria-label^="Cola, "]\')',
          ),
        { timeout: 15000, what: 'the signed-in register' },
      );
      await openRegister(first, server.apiUrl);

      const receipt = await sell(first, ['Orange Juice', 'Cola']);
      assert.match(receipt, /TOTAL:\s*₦1550\.00/);
      const delivered = (await server.sales()).filter((sale) => sale.recorded);
      assert.deepEqual(
        delivered.map((sale) => [sale.arrivals, sale.sale.total, sale.sale.payment_method]),
        [[1, 1550, 'cash']],
      );
      assert.deepEqual(await queue(first), []);

      // The back office goes away: the sale is queued and journaled.
      await server.stop();
      await first.execute("document.querySelector('#receipt-dialog button[title=Close]').click(); return null");
      await sell(first, ['Sliced Bread'], 'card');
      [offlineSale] = await queue(first);
      assert.equal(offlineSale.state, 'unresolved');
      const expected = [
        { id: delivered[0].transaction_id, delivered: 1 },
        { id: offlineSale.transaction_id, delivered: 0 },
      ].sort((a, b) => a.id.localeCompare(b.id));
      let held;
      await waitFor(async () => isDeepStrictEqual((held = await journal(first)), expected), {
        what: 'the journal to hold both sales',
      }).catch((error) => {
        throw new Error(`${error.message}: ${JSON.stringify(held)} instead of ${JSON.stringify(expected)}`);
      });

      // A power cut before local storage reached the disk: the queue write is lost.
      await first.execute(`return (${dropStoredQueue})()`);
      process.kill(first.shellPid, 'SIGKILL');
      await waitFor(() => !isRunning(first.shellPid), { what: 'the shell to die' });
    } finally {
      await first.quit();
    }

    // Restart: the journal puts the lost sale back. One more sale while the
    // back office is still away, then a clean quit.
    const second = await startSession({ env, args: ['--connect-origin', server.url] });
    let laterSale;
    try {
      await openRegister(second, server.apiUrl);
      await waitFor(async () => (await queue(second)).length === 1, {
        timeout: 20000,
        what: 'the journaled sale back in the queue',
      });
      const [restored] = await queue(second);
      assert.deepEqual(
        [restored.transaction_id, restored.total, restored.state],
        [offlineSale.transaction_id, 1100, 'unresolved'],
      );
      await waitFor(
        () =>
          second.execute('return !!document.querySelector(\'[aria-label="Products"] button[aria-label^="Cola, "]\')'),
        { timeout: 15000, what: 'the product grid' },
      );
      await sell(second, ['Cola']);
      laterSale = (await queue(second))[1];
      assert.equal(laterSale.total, 350);
      await second.closeWindow();
    } finally {
      await second.quit();
    }

    // Restart: the queue and the journal are as they were.
    const third = await startSession({ env, args: ['--connect-origin', server.url] });
    try {
      await openRegister(third, server.apiUrl);
      assert.deepEqual(
        (await queue(third)).map((sale) => sale.transaction_id),
        [offlineSale.transaction_id, laterSale.transaction_id],
      );
      assert.deepEqual(
        (await journal(third))
          .filter((record) => record.delivered === 0)
          .map((record) => record.id)
          .sort(),
        [offlineSale.transaction_id, laterSale.transaction_id].sort(),
      );

      // The back office is back on its address; the network returns.
      server = await startBackoffice({ db: join(root, 'office.db'), listen: `127.0.0.1:${server.port}` });
      await third.execute("window.dispatchEvent(new Event('online')); return null");
      await waitFor(async () => (await queue(third)).length === 0, { timeout: 15000, what: 'the queue to drain' });
      const sales = (await server.sales()).filter((sale) => sale.recorded);
      assert.deepEqual(
        sales.map((sale) => [sale.transaction_id, sale.arrivals, sale.sale.payment_method]),
        [
          [offlineSale.transaction_id, 1, 'card'],
          [laterSale.transaction_id, 1, 'cash'],
        ],
      );
      await waitFor(async () => (await journal(third)).every((record) => record.delivered === 1), {
        what: 'the journal to mark the sales delivered',
      });
    } finally {
      await third.quit();
    }
  });
});
