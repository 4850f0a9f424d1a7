// The checkout scale in the shell: started with --scale pointing at a
// pseudo-terminal that stands in for the scale, a weighed product tapped on
// the register is weighed there. A moving load is asked again until it is
// steady; an overload and a scale that does not answer say so and leave the
// basket as it was.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD_DIR, signIn, startBackoffice } from '../support/backoffice.js';
import { openSignedIn, startSession, waitFor } from './webdriver.js';

const ROOT = "Alpine.$data(document.querySelector('[x-data]'))";
const FAKE_SCALE = process.env.TARVIK_FAKE_SCALE || join(BUILD_DIR, 'tests/shell/fake_scale');

// The fake scale, answering each "W" with the next of `answers`; resolves
// once it has said which device it is.
function startFakeScale(answers) {
  const child = spawn(FAKE_SCALE, answers, { stdio: ['pipe', 'pipe', 'inherit'] });
  const scale = { child, requests: 0, device: null };
  const lines = createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    lines.on('line', (line) => {
      if (scale.device === null) {
        scale.device = line.trim();
        resolve(scale);
      } else if (line.startsWith('W ')) {
        scale.requests = Number(line.slice(2));
      }
    });
  });
}

describe('the scale in the shell', () => {
  let root;
  let session;
  let server;
  let scale;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'tarvik-scale-'));
    server = await startBackoffice();
    // First weighing: moving twice, then steady at 0.750 kg; second: beyond
    // the scale's range; after that the scale stays silent.
    scale = await startFakeScale(['?A', '?A', '0.750', '?B']);
    const compiledIn = new URL(readFileSync(join(BUILD_DIR, 'page-api-base.txt'), 'utf8').trim()).origin;
    session = await startSession({
      env: {
        XDG_DATA_HOME: join(root, 'data'),
        XDG_CACHE_HOME: join(root, 'cache'),
        MESA_SHADER_CACHE_DISABLE: 'true',
      },
      args: ['--scale', `serial:${scale.device}`, '--rewrite-origin', compiledIn, server.url],
    });
    await openSignedIn(session, (await signIn(server)).storage);
  });

  after(async () => {
    await session?.quit();
    await server?.stop();
    scale?.child.stdin.end();
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  });

  const tapApples = () =>
    session.execute(`const app = ${ROOT};
      const apples = app.products.find((p) => p.name === 'Apples');
      if (!apples || app.weighing) return false;
      app.addToCart(apples);
      return true;`);
  const apples = () => session.execute(`return ${ROOT}.cart.find((l) => l.name === 'Apples')?.quantity ?? null`);
  const toastTitles = () => session.execute(`return ${ROOT}.toasts.map((t) => t.title)`);

  it('weighs a tapped weighed product, asking again while the load moves', async () => {
    assert.equal(await session.execute('return typeof window.__TARVIK__.scale.weigh'), 'function');
    await waitFor(tapApples, { timeout: 30000, what: 'the catalogue with apples' });
    await waitFor(async () => (await apples()) === 0.75, { timeout: 10000, what: 'the weighed line' });
    assert.equal(scale.requests, 3, 'two answers of a moving load, then the steady one');
    assert.equal(await session.execute(`return ${ROOT}.lineTotalText(${ROOT}.cart[0])`), '₦1087.50');
  });

  it('says so when the scale is overloaded or silent, and leaves the line as it was', async () => {
    await waitFor(tapApples, { what: 'the scale free again' });
    await waitFor(async () => (await toastTitles()).includes('Scale Overloaded'), { what: 'the overload toast' });
    assert.equal(await apples(), 0.75);

    const asked = scale.requests;
    const started = Date.now();
    await waitFor(tapApples, { what: 'the scale free again' });
    await waitFor(async () => (await toastTitles()).includes('Scale Not Answering'), {
      timeout: 10000,
      what: 'the silent scale toast',
    });
    const waited = Date.now() - started;
    assert.ok(waited >= 2800 && waited < 6000, `waited ${waited} ms for a steady weight`);
    assert.ok(scale.requests > asked + 1, 'the request was sent again while the scale was silent');
    assert.equal(await apples(), 0.75);
    assert.equal(await session.execute(`return ${ROOT}.showQuantityModal`), true, 'the weight can be typed instead');
  });
});
