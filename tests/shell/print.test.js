// Receipt printing in the shell: the page's print command, answered by the
// automation build without a dialog, gives one 80 mm wide PDF page as long as
// the receipt, holding the receipt's text and nothing else of the screen.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, unlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD_DIR, signIn, startBackoffice } from '../support/backoffice.js';
import { openSignedIn, startSession, waitFor } from './webdriver.js';

const MM_IN_POINTS = 72 / 25.4;

export function pdfPages(file) {
  const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
  const [, width, height] = /^Page size:\s+([\d.]+) x ([\d.]+) pts/m.exec(info);
  return {
    pages,
    width: Number(width),
    height: Number(height),
    text: execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' }),
  };
}

// Puts a receipt-like element on the page (the shape the receipt dialog
// gives it: a header and buttons marked no-print around it) and asks the page
// to print, in place of the page's own receipt. arguments[1] is the style of
// the box around it (absolutely placed: see the workaround below).
const printReceipt = `
  document.querySelector('[data-test-receipt]')?.remove();
  document.getElementById('printable-receipt')?.removeAttribute('id');  // the page's own, hidden
  const box = document.createElement('div');
  box.dataset.testReceipt = '';
  box.style.cssText = arguments[1];
  box.innerHTML = '<p class="no-print">Thermal Receipt Preview</p><div id="printable-receipt" class="p-4 text-xs bg-white text-black">'
    + '<p>TEST SHOP</p>' + arguments[0].map((line) => '<p>' + line + '</p>').join('') + '<p>*** Thank You for Shopping! ***</p></div>'
    + '<button class="no-print">Print Receipt</button>';
  document.body.appendChild(box);
  window.print();
  return true;`;
const BOX = 'position:absolute;top:0;left:0;right:0;z-index:9999';

// Presses a visible, enabled element of the page.
const press = `const el = document.querySelector(arguments[0]);
  if (!el || el.offsetParent === null || el.disabled) return false;
  el.click();
  return true;`;

describe('printing a receipt in the shell', () => {
  let root;
  let session;
  let server;
  let pdf;
  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'tarvik-print-'));
    pdf = join(root, 'receipt.pdf');
    server = await startBackoffice();
    // The page keeps its compiled-in back office; the shell sends it to this one.
    const compiledIn = new URL(readFileSync(join(BUILD_DIR, 'page-api-base.txt'), 'utf8').trim()).origin;
    session = await startSession({
      env: {
        XDG_DATA_HOME: join(root, 'data'),
        XDG_CACHE_HOME: join(root, 'cache'),
        MESA_SHADER_CACHE_DISABLE: 'true',
      },
      args: ['--print-to-pdf', pdf, '--rewrite-origin', compiledIn, server.url],
    });
    await openSignedIn(session, (await signIn(server)).storage);
  });
  after(async () => {
    await session?.quit();
    await server?.stop();
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  });

  async function printed(start) {
    if (existsSync(pdf)) unlinkSync(pdf);
    await start();
    await waitFor(() => existsSync(pdf) && statSync(pdf).size > 0, { timeout: 20000, what: 'the printed PDF' });
    return pdfPages(pdf);
  }
  const print = (lines, box) =>
    printed(async () => assert.equal(await session.execute(printReceipt, lines, box), true));

  it('prints the receipt dialog after a sale: the receipt alone, on one 80 mm page', async () => {
    const tile = '[aria-label="Products"] button[aria-label^="Orange Juice, "]';
    await waitFor(() => session.execute(press, tile), { timeout: 30000, what: 'the Orange Juice tile' });
    await waitFor(() => session.execute(press, '#pay-now'), { what: 'the pay button' });
    await waitFor(() => session.execute(press, '#checkout-dialog [data-method="card"]'), {
      what: 'the payment dialog',
    });
    await waitFor(() => session.execute(press, '#submit-sale'), { what: 'the submit button' });
    const page = await printed(() =>
      waitFor(() => session.execute(press, '#print-receipt'), { timeout: 30000, what: 'the receipt dialog' }),
    );
    assert.equal(page.pages, 1);
    assert.ok(Math.abs(page.width - 80 * MM_IN_POINTS) < 0.5, `80 mm wide, got ${page.width} pt`);
    assert.match(page.text, /Receipt #:\s+\d+-\d{6}\n/, 'the terminal number and the sequence');
    assert.match(page.text, /Orange Juice\s+₦1200\.00\n/, 'nothing cut at the right edge');
    assert.match(page.text, /Payment Method:\s+CARD\n/);
    assert.match(page.text, /Thank You for Shopping!/);
    assert.doesNotMatch(page.text, /Thermal Receipt Preview|Print Receipt|Tendered:/);
  });

  it('prints a short and a long receipt each on one 80 mm page whose length follows the receipt', async () => {
    await session.execute(press, '#receipt-dialog button[title="Close"]');
    const short = await print(['Rice 5kg  x1', 'TOTAL: 12.30'], BOX);
    const long = await print(Array.from({ length: 120 }, (_, i) => `Item ${i + 1}  x1`).concat('TOTAL: 600.00'), BOX);
    for (const [name, page] of [
      ['short', short],
      ['long', long],
    ]) {
      assert.equal(page.pages, 1, `${name}: one page`);
      assert.ok(Math.abs(page.width - 80 * MM_IN_POINTS) < 0.5, `${name}: 80 mm wide, got ${page.width} pt`);
    }
    assert.ok(
      long.height > short.height * 5,
      `the long receipt's paper is longer (${short.height} / ${long.height} pt)`,
    );
    assert.match(short.text, /TEST SHOP/);
    assert.match(short.text, /TOTAL: 12\.30/);
    assert.match(long.text, /Item 120\s+x1\s+TOTAL: 600\.00/, 'the whole receipt is on the page');
    assert.match(long.text, /Thank You for Shopping/);
    assert.doesNotMatch(short.text, /Thermal Receipt Preview|Print Receipt/, 'the dialog around it is not printed');
  });
});
