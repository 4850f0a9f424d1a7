// A sale by keyboard alone in the shell's own web view, driven by WebDriver
// key actions only (no clicks), against the reference back office: the PIN
// pad taking the focus, the PIN,
// the search, arrows to a tile, Enter, F9, the cash typed, Enter, the
// receipt, Escape; then Alt+N for a second basket and Alt+1 back.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { catalogueFor, signIn, startBackoffice } from '../support/backoffice.js';
import { KEYS, startSession, waitFor } from './webdriver.js';

const APP = "const app = Alpine.$data(document.querySelector('[x-data]'));";

// What the cashier sees: the focused control (its id, else its label), the
// dialogs up, the basket.
const SCREEN = `${APP}
  const el = document.activeElement;
  const shown = (selector) => getComputedStyle(document.querySelector(selector)).display !== 'none';
  return {
    focus: el?.id || el?.getAttribute('aria-label') || el?.tagName,
    overlay: shown('[data-sign-in-overlay]'),
    payment: shown('#checkout-dialog'),
    receipt: shown('#receipt-dialog'),
    basket: app.activeCartIndex,
    baskets: app.carts.length,
    lines: app.cart.map((line) => line.name + ' x' + line.quantity),
  };`;

describe('a sale by keyboard inside the shell', () => {
  let root;
  let server;
  let signedIn;
  let catalogue;
  let session;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'tarvik-shell-keyboard-'));
    server = await startBackoffice({ db: join(root, 'office.db') });
    signedIn = await signIn(server);
    catalogue = await catalogueFor(server, signedIn);
  });

  after(async () => {
    await session?.quit();
    await server?.stop();
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  });

  const screen = () => session.execute(SCREEN);
  const until = (check, what) =>
    waitFor(
      async () => {
        try {
          check(await screen());
          return true;
        } catch {
          return false;
        }
      },
      { timeout: 20000, what },
    );

  it('takes a sale from the PIN to the receipt, then a second basket and back, by keys alone', async () => {
    session = await startSession({
      args: ['--connect-origin', server.url],
      env: {
        XDG_DATA_HOME: join(root, 'data'),
        XDG_CACHE_HOME: join(root, 'cache'),
        MESA_SHADER_CACHE_DISABLE: 'true',
      },
    });
    await session.waitForPage();
    // A terminal signed in before and locked since, with its catalogue cached.
    await session.execute(
      `localStorage.clear();
       for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);
       location.reload();
       return null;`,
      { ...signedIn.storage, products: JSON.stringify(catalogue), pos_is_locked: 'true' },
    );
    await waitFor(
      () =>
        session.execute(
          "return performance.getEntriesByType('navigation')[0]?.type === 'reload' && " +
            `!!window.Alpine && (() => { ${APP} return app.signInSteps?.pin === true; })()`,
        ),
      { timeout: 15000, what: 'the PIN step' },
    );
    // The page's API address is compiled in; the test's back office has a port of its own.
    await session.execute(`${APP} app.authStore.client.baseUrl = arguments[0]; return null`, server.apiUrl);

    // The PIN step hands the focus to the pad's first key; Enter on it
    // submits what is typed (nothing yet: no request, the key itself is not
    // pressed).
    await until((s) => assert.deepEqual([s.overlay, s.focus], [true, '1']), 'the PIN pad');
    await session.pressKeys([KEYS.Enter]);
    assert.deepEqual(await session.execute(`${APP} return [app.pinEntry, app.firstLoginError('password')]`), [
      '',
      'Password is required.',
    ]);
    await session.pressKeys([...server.staff[0].pin]);
    await until((s) => assert.deepEqual([s.overlay, s.focus], [false, 'product-search']), 'the register');

    await session.pressKeys([...'juice', KEYS.ArrowDown, KEYS.ArrowRight]);
    await until((s) => assert.match(s.focus, /^Pineapple Juice, /), 'the second tile');
    await session.pressKeys([KEYS.Enter]);
    await until((s) => assert.deepEqual(s.lines, ['Pineapple Juice x1']), 'the line');

    await session.pressKeys([KEYS.F9]);
    await until((s) => assert.deepEqual([s.payment, s.focus], [true, 'cash-given']), 'the payment dialog');
    await session.pressKeys([...'5000']);
    assert.equal(await session.execute("return document.querySelector('#cash-given').value"), '5000');
    await session.pressKeys([KEYS.Enter]);
    await until((s) => assert.deepEqual([s.receipt, s.focus], [true, 'print-receipt']), 'the receipt');
    assert.match(
      await session.execute("return document.querySelector('#printable-receipt').innerText"),
      /Pineapple Juice[\s\S]*Tendered:\s*₦5000\.00/,
    );
    await session.pressKeys([KEYS.Escape]);
    await until((s) => assert.deepEqual([s.receipt, /^Pineapple Juice, /.test(s.focus)], [false, true]), 'the tile');
    const delivered = (await server.sales()).filter((sale) => sale.recorded);
    assert.deepEqual(
      delivered.map((sale) => [sale.sale.total, sale.sale.payment_method]),
      [[1300, 'cash']],
    );

    await session.pressKeys([[KEYS.Alt, 'n']]);
    await until((s) => assert.deepEqual([s.baskets, s.basket], [2, 1]), 'a second basket');
    await session.pressKeys([KEYS.Enter]);
    await until((s) => assert.deepEqual(s.lines, ['Pineapple Juice x1']), 'a line in the second basket');
    await session.pressKeys([[KEYS.Alt, '1']]);
    await until((s) => assert.deepEqual([s.basket, s.lines], [0, []]), 'the first basket again');
  });
});
