// The sign-in screens inside the shell's own web view, driven through
// WebDriver against the reference back office: pairing with a typed code,
// activation and set-up, a PIN sign-in, lock and unlock, and an offline PIN
// sign-in after a restart of the shell.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBackoffice } from '../support/backoffice.js';
import { startSession, waitFor } from './webdriver.js';

function storageEnv(root) {
  return { XDG_DATA_HOME: join(root, 'data'), XDG_CACHE_HOME: join(root, 'cache'), MESA_SHADER_CACHE_DISABLE: 'true' };
}

const APP = "const app = Alpine.$data(document.querySelector('[x-data]'));";

// The page in the shell has its API base compiled in, while the test's back
// office listens on a port of its own: requests for the compiled-in base go
// to the test's server instead.
const REDIRECT = `${APP}
  const [to] = arguments;
  const from = app.authStore.client.baseUrl;
  if (!window.__redirected) {
    const send = window.fetch.bind(window);
    window.fetch = (input, init) =>
      send(typeof input === 'string' && input.startsWith(from) ? to + input.slice(from.length) : input, init);
    window.__redirected = true;
  }
  return from;`;

// What the overlay shows, as the cashier would see it.
const SCREEN = `${APP}
  const overlay = document.querySelector('[data-sign-in-overlay]');
  const steps = app.signInSteps;
  return {
    overlay: getComputedStyle(overlay).display !== 'none',
    steps: Object.keys(steps).filter((name) => steps[name]).sort(),
    signedIn: app.isAuthenticated,
    status: app.authStore.session_status,
    error: app.loginGeneralError,
  };`;

// Clicks the first shown element under `scope` whose text holds `text`.
const CLICK = `
  const [scope, text] = arguments;
  const shown = (el) => el.getClientRects().length > 0;
  const match = [...document.querySelectorAll(scope)]
    .find((el) => shown(el) && el.textContent.replace(/\\s+/g, ' ').trim().includes(text));
  if (!match) return false;
  match.click();
  return true;`;

describe('signing in inside the shell', () => {
  let server;
  let root;
  let session;

  before(async () => {
    server = await startBackoffice({ demo: true, testHooks: false });
    root = mkdtempSync(join(tmpdir(), 'tarvik-sign-in-'));
  });

  after(async () => {
    await session?.quit();
    await server?.stop();
    if (root) rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  });

  const screen = () => session.execute(SCREEN);
  const click = async (scope, text) => {
    await waitFor(() => session.execute(CLICK, scope, text), { what: `"${text}" to click`, timeout: 60000 });
  };
  // Generous: a PIN sign-in hashes the offline verifier (a deliberately slow
  // hash), which takes seconds on a loaded machine.
  const until = async (what, check) => {
    let last;
    try {
      await waitFor(async () => check((last = await screen())), { what, timeout: 60000 });
    } catch (error) {
      error.message += `; the screen: ${JSON.stringify(last)}`;
      throw error;
    }
  };
  const enterPin = async (pin) => {
    for (const digit of pin) await click('[data-pin-pad] button', digit);
  };

  async function openShell() {
    session = await startSession({ env: storageEnv(root), args: ['--connect-origin', server.url] });
    await session.waitForPage();
    await session.execute(REDIRECT, server.apiUrl);
  }

  it('pairs with a typed code, activates, and signs in with a PIN', async () => {
    await openShell();
    assert.deepEqual((await screen()).steps, ['pairing']);
    await session.execute(
      `
      const field = document.querySelector('[data-pairing-code]');
      field.value = arguments[0];
      field.dispatchEvent(new Event('input', { bubbles: true }));`,
      server.pairingCode,
    );
    await click('[data-sign-in-overlay] button', 'Authenticate & Register Terminal');
    await until('the activation button', (s) => s.steps.includes('activation'));
    assert.equal(await session.execute("return localStorage.getItem('tarvik_device_id').length"), 36);

    await click('[data-sign-in-overlay] button', 'Activate and Load Data');
    await click('[aria-label="Branches"] button', 'Use');
    await click('[aria-label="Stores"] button', 'Select');
    await click('[aria-label="Staff"] button', 'Amara Okafor');
    await until('the PIN step', (s) => s.steps.includes('pin'));
    await enterPin('1234');
    await until('the register', (s) => s.signedIn && !s.overlay);
  });

  it('locks from the session dialog and unlocks with the PIN', async () => {
    await click('header button', 'Amara Okafor');
    await click('[role="dialog"] button', 'Lock Terminal');
    await until('the lock', (s) => s.overlay && s.status === 'locked' && s.steps.includes('pin'));
    await enterPin('1234');
    await until('the register again', (s) => s.signedIn && !s.overlay);
  });

  it('after a restart, signs the same staff member in offline with the PIN', async () => {
    await click('header button', 'Amara Okafor');
    await click('[role="dialog"] button', 'Lock Terminal');
    await until('the lock', (s) => s.status === 'locked');
    await session.closeWindow();
    await session.quit();
    await server.stop();

    await openShell();
    await until(
      'the PIN step after the restart',
      (s) => s.overlay && s.status === 'locked' && s.steps.join() === 'pin,setup',
    );
    await session.execute("window.dispatchEvent(new Event('offline')); return null");
    await enterPin('9999');
    await until(
      'the offline refusal',
      (s) => s.error === 'Terminal is offline. Offline unlock only available for cached user.',
    );
    await enterPin('1234');
    await until('the register, offline', (s) => s.signedIn && !s.overlay && s.error === '');
  });
});
