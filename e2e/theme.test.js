// The theme stylesheet in a real browser: theme switching, the opacity
// modifiers, the text-field class against utilities, the press effect and the
// 80 mm print layout. The page is a small fixture styled by the stylesheet
// built for exactly its classes; no server is needed.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { buildThemeCss } from '../tests/web/theme-css.js';
import { launchChromium } from './fixtures.js';

const FIXTURE_BODY = `
  <main id="screen" class="glass p-4">
    <div id="tint" class="h-4 bg-pos-danger/15"></div>
    <div id="surface" class="h-4 bg-pos-surface/40"></div>
    <div style="width: 300px"><input id="field" class="input px-8 py-4 w-20 border rounded-none focus:border-pos-accent"></div>
    <button id="press" class="btn-press px-4 py-2">Press</button>
  </main>
  <div class="flex justify-center p-8">
    <div class="glass rounded-2xl p-6">
      <div class="no-print flex justify-between border-b pb-2">Thermal Receipt Preview</div>
      <div id="printable-receipt" class="text-pos-text bg-pos-bg p-4">RECEIPT 0042 Total 12.50</div>
      <div class="no-print mt-3">Print Receipt Close</div>
    </div>
  </div>`;

describe('theme in the browser', () => {
  let browser;
  let page;
  let workDir;

  before(async () => {
    const css = await buildThemeCss(FIXTURE_BODY);
    workDir = await mkdtemp(join(tmpdir(), 'tarvik-theme-'));
    browser = await launchChromium({ viewport: { width: 800, height: 600 } });
    // The web-font import is the only outside request: keep it off the network.
    await browser.context.route(
      (url) => url.protocol !== 'about:' && url.protocol !== 'data:',
      (route) => route.abort(),
    );
    page = await browser.context.newPage();
    await page.setContent(`<!doctype html><html lang="en" class="h-full dark"><head><style>${css}</style></head>
      <body class="h-full">${FIXTURE_BODY}</body></html>`);
  });

  after(async () => {
    await browser?.close();
    if (workDir) await rm(workDir, { recursive: true, force: true });
  });

  const style = (selector, prop) => page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p), prop);

  it('follows the root classes: dark by default and without classes, light whenever "light" is present', async () => {
    const dark = { body: 'rgb(15, 15, 26)', tint: 'rgba(239, 68, 68, 0.15)', surface: 'rgba(40, 40, 70, 0.4)' };
    const light = { body: 'rgb(248, 249, 250)', tint: 'rgba(220, 38, 38, 0.15)', surface: 'rgba(243, 244, 246, 0.4)' };
    const cases = [
      ['h-full dark', dark],
      ['', dark],
      ['h-full light', light],
      ['h-full dark light', light],
    ];
    // The body fades over 0.2 s; switch it off to read the end colour at once.
    await page.$eval('body', (el) => {
      el.style.transition = 'none';
    });
    for (const [classes, expected] of cases) {
      await page.$eval(
        'html',
        (el, c) => {
          el.className = c;
        },
        classes,
      );
      assert.deepEqual(
        {
          body: await style('body', 'background-color'),
          tint: await style('#tint', 'background-color'),
          surface: await style('#surface', 'background-color'),
        },
        expected,
        `root classes "${classes}"`,
      );
    }
    await page.$eval('html', (el) => {
      el.className = 'h-full dark';
    });
  });

  it('lets the text-field class win over padding, width and border utilities, and the focus variant over it', async () => {
    assert.equal(await style('#field', 'padding'), '3px 5px 3px 8px');
    assert.equal(await style('#field', 'width'), '300px');
    assert.equal(await style('#field', 'border-top-width'), '0px');
    // Chromium draws border widths in whole device pixels: 2.5px shows as 2px.
    assert.ok(parseFloat(await style('#field', 'border-bottom-width')) >= 2);
    assert.equal(await style('#field', 'border-top-left-radius'), '7px');
    await page.focus('#field');
    assert.equal(await style('#field', 'border-bottom-color'), 'rgb(0, 212, 255)');
    assert.equal(await style('#field', 'background-color'), 'rgba(0, 0, 0, 0)');
    await page.$eval('#field', (el) => el.blur());
  });

  it('shrinks a pressed button and brings it back to full size within 0.1 s of release', async () => {
    await page.hover('#press');
    await page.mouse.down();
    await page.waitForTimeout(150);
    assert.equal(await style('#press', 'transform'), 'matrix(0.96, 0, 0, 0.96, 0, 0)');
    await page.mouse.up();
    await page.waitForTimeout(120);
    assert.match(await style('#press', 'transform'), /^(none|matrix\(1, 0, 0, 1, 0, 0\))$/);
  });

  it('prints only the receipt, 80 mm wide, black on white', async () => {
    await page.emulateMedia({ media: 'print' });
    try {
      assert.equal(await style('#screen', 'visibility'), 'hidden');
      assert.equal(await style('#printable-receipt', 'visibility'), 'visible');
      assert.equal(await style('#printable-receipt', 'position'), 'absolute');
      assert.equal(await style('#printable-receipt', 'background-color'), 'rgb(255, 255, 255)');
      assert.equal(await style('#printable-receipt', 'color'), 'rgb(0, 0, 0)');
      assert.equal(await style('#printable-receipt', 'padding'), '10px');
      const box = await page.$eval('#printable-receipt', (el) => el.getBoundingClientRect().width);
      assert.ok(Math.abs(box - (80 / 25.4) * 96) < 1, `receipt width ${box}px`);
      assert.deepEqual(await page.$$eval('.no-print', (els) => els.map((el) => getComputedStyle(el).display)), [
        'none',
        'none',
      ]);
    } finally {
      await page.emulateMedia({ media: null });
    }

    const pdfPath = join(workDir, 'receipt.pdf');
    await writeFile(pdfPath, await page.pdf({ preferCSSPageSize: true }));
    const { stdout: text } = await promisify(execFile)('pdftotext', ['-layout', pdfPath, '-']);
    assert.match(text, /RECEIPT 0042 Total 12\.50/);
    assert.doesNotMatch(text, /Thermal Receipt Preview|Print Receipt|Press/);
  });
});
