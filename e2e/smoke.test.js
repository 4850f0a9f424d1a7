// The page, served by the reference back office, starts in Chromium and loads
// the catalogue from it; the fake camera shows a readable QR code.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { ROOT, useRig } from './fixtures.js';

const CAMERA_TEXT = 'https://pair.example/t#SMOKE-1234';

describe('page served by the back office', () => {
  const rig = useRig({ camera: () => CAMERA_TEXT });

  it('starts the register and fetches the catalogue from the server', async () => {
    const source = await readFile(join(ROOT, 'web', 'index.html'), 'utf8');
    const title = /<title>([^<]*)<\/title>/.exec(source)[1];
    const page = await rig.context.newPage();
    // The page runs under its Content-Security-Policy and breaks none of it.
    const violations = [];
    page.on('console', (message) => {
      if (/Content Security Policy/i.test(message.text())) violations.push(message.text());
    });
    // Everything the page needs comes from its own origin, fonts included.
    const elsewhere = [];
    page.on('request', (request) => {
      if (new URL(request.url()).origin !== rig.server.url) elsewhere.push(request.url());
    });
    const catalogue = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/products/all');
    const document = await page.goto(`${rig.server.url}/`);
    assert.match(document.headers()['content-security-policy'], /default-src 'none'.*connect-src 'self'/);

    const response = await catalogue;
    assert.equal(response.status(), 200);
    assert.equal(new URL(response.url()).origin, rig.server.url, 'same origin as the page');
    const body = await response.json();
    assert.equal(body.success, true);
    assert.ok(body.data.length >= 50, 'the demo catalogue');

    assert.equal(await page.title(), title);
    await page.waitForFunction(
      () => window.Alpine !== undefined && document.querySelector('[x-data]')?._x_dataStack !== undefined,
      null,
      { timeout: 10_000 },
    );
    const fonts = await page.evaluate(async () => {
      const faces = await Promise.all(
        ['16px "Space Grotesk"', '600 16px "JetBrains Mono"'].map((f) => document.fonts.load(f)),
      );
      return faces.map((loaded) => loaded.map((face) => face.status));
    });
    assert.deepEqual(fonts, [['loaded'], ['loaded']], 'the web fonts load from the page itself');
    assert.deepEqual(elsewhere, []);
    assert.deepEqual(violations, []);
    await page.close();
  });

  it('feeds the fake camera a QR code that decodes to the given text', async () => {
    const page = await rig.context.newPage();
    await page.goto(`${rig.server.url}/`);
    await page.waitForFunction(() => document.querySelector('[x-data]')?._x_dataStack !== undefined);
    // The page's own QR decoder path, on a frame of the fake camera.
    const text = await page.evaluate(async () => {
      const app = window.Alpine.$data(document.querySelector('[x-data]'));
      const stream = await navigator.mediaDevices.getUserMedia({ video: true });
      const video = document.createElement('video');
      video.muted = true;
      video.srcObject = stream;
      await video.play();
      const deadline = Date.now() + 10_000;
      try {
        while (Date.now() < deadline) {
          const found = app.decodeFrame(video);
          if (found) return found.raw;
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
        return null;
      } finally {
        stream.getTracks().forEach((track) => track.stop());
      }
    });
    assert.equal(text, CAMERA_TEXT);
    await page.close();
  });
});
