// Delivery in Chromium when the back office itself goes away while the
// network stays up: a sale taken then waits on the terminal, the header and
// "Sync Now" say so, and once the back office is back the sale goes out by
// itself, with no key pressed.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, signIn, startBackoffice } from './fixtures.js';
import { checkoutScreen, expectText, seedStorage, textOf, until } from './checkout-flow.js';

describe('delivery when the back office goes away', () => {
  let dir;
  let db;
  let server;
  let browser;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'tarvik-delivery-'));
    // A database on disk, so the back office comes back with the same
    // terminal and session.
    db = join(dir, 'shop.db');
    server = await startBackoffice({ db });
    browser = await launchChromium();
    const origin = server.url;
    await browser.context.route(
      (url) => url.origin !== origin,
      (route) => route.abort(),
    );
    await seedStorage(browser.context, (await signIn(server)).storage);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it('says a sale still waits while the back office is stopped, and delivers it by itself within 60 s of its return', async () => {
    const page = await browser.context.newPage();
    page.setDefaultTimeout(10_000);
    await page.goto(`${server.url}/`);
    const screen = checkoutScreen(page);
    await screen.tile('Orange Juice').waitFor();
    await expectText(page.locator('header').getByText('Online', { exact: true }), 'Online');

    const port = server.port;
    await server.stop();
    await screen.sell(['Orange Juice'], { cash: 2000 });
    const [queued] = await screen.queue();
    assert.equal(queued.state, 'unresolved');
    await expectText(page.locator('header').getByText('Server Unreachable', { exact: true }), 'Server Unreachable');
    await expectText(screen.syncControl(), 'Server unreachable · 1 pending');

    await screen.syncControl().click();
    await screen.syncDialog().getByRole('button', { name: 'Sync Now' }).click();
    await until(async () =>
      assert.match(
        await textOf(screen.toasts()),
        /Sync Incomplete 0 sale\(s\) delivered, 1 still waiting\. The server could not be reached\./,
      ),
    );
    assert.doesNotMatch(await textOf(screen.toasts()), /Sync Complete/);
    assert.equal((await screen.queue()).length, 1);

    server = await startBackoffice({ db, listen: `127.0.0.1:${port}` });
    const back = Date.now();
    await until(async () => assert.deepEqual(await screen.queue(), []), 60_000);
    assert.ok(Date.now() - back <= 60_000, 'delivered within 60 s');
    const delivered = (await server.sales()).find((sale) => sale.transaction_id === queued.transaction_id);
    assert.equal(delivered?.recorded, true);
    await until(async () =>
      assert.match(await textOf(screen.toasts()), /Sales Delivered 1 queued sale\(s\) delivered/),
    );
    await expectText(screen.syncControl(), 'Synced');
    await expectText(page.locator('header').getByText('Online', { exact: true }), 'Online');
    await page.close();
  });
});
