// The largest sales queue that fits in the shell's local storage beside the
// cached catalogue of a 20,000-product shop, with Latin-1 and with
// non-Latin-1 product names, and what the page does past it. Runs in the
// shell's own web view (WebKitGTK's quota is the one that matters), driven
// through WebDriver; the catalogue's names are rewritten on the way by a
// small proxy in front of the back office.
//
// Usage: TARVIK_BUILD_DIR=build node bench/sales-queue/capacity.mjs [PRODUCTS]
// (under a display: run.sh starts Xvfb when there is none)
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD_DIR, signIn, startBackoffice } from '../../tests/support/backoffice.js';
import { startSession, waitFor } from '../../tests/shell/webdriver.js';
import { queuedSales } from './sales.mjs';
import { storedQueue } from '../../tests/soak/page.mjs';

const size = Number(process.argv[2] ?? 20000);
const NAMES = {
  'Latin-1': (i) => `Café crème brûlée Nº ${i}`,
  'non-Latin-1': (i) => `Зелёный чай «Ладога» № ${i}`,
};

// Forwards everything to the back office; the product list comes back with
// its names replaced.
function proxy(target, rename) {
  const server = createServer(async (request, response) => {
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const headers = { ...request.headers };
    delete headers.host;
    delete headers['accept-encoding'];
    const answer = await fetch(target + request.url, {
      method: request.method,
      headers,
      body: chunks.length ? Buffer.concat(chunks) : undefined,
    });
    let body = Buffer.from(await answer.arrayBuffer());
    if (request.method === 'GET' && request.url.includes('/products/all') && answer.ok && body.length > 0) {
      const json = JSON.parse(body.toString('utf8'));
      json.data = json.data.map((product, i) => ({ ...product, name: rename(i + 1) }));
      body = Buffer.from(JSON.stringify(json));
    }
    const out = Object.fromEntries(
      [...answer.headers].filter(([k]) => !['content-length', 'content-encoding', 'transfer-encoding'].includes(k)),
    );
    response.writeHead(answer.status, out).end(body);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        close: () => new Promise((done) => server.close(done)),
      }),
    ),
  );
}

// In the page: the largest n for which a queue of n copies of `sale` (with
// their own ids) can be stored as the page stores it; the queue is left at
// that size. Binary search over whole stores, like the page's own writes.
const LARGEST_QUEUE = `
  const [sale] = arguments;
  const queue = (n) => JSON.stringify(Array.from({ length: n }, (_, i) => ({ ...sale, transaction_id: sale.transaction_id + '-' + i })));
  const fits = (n) => { try { localStorage.setItem('pending_sales', queue(n)); return true; } catch { return false; } };
  let low = 0;
  let high = 1024;
  while (fits(high)) { low = high; high *= 2; if (high > 1 << 20) break; }
  while (high - low > 1) { const mid = (low + high) >> 1; if (fits(mid)) low = mid; else high = mid; }
  fits(low);
  return { entries: low, queueChars: queue(low).length, entryChars: queue(1).length - 2 };
`;

const STORAGE = `
  const app = window.Alpine.$data(document.querySelector('[x-data]'));
  const stored = (${storedQueue})()?.length ?? -1;
  return {
    catalogueChars: localStorage.getItem('products')?.length ?? 0,
    productsInMemory: app.products.length,
    stored,
    inMemory: app.pending_sales.length,
    toasts: app.toasts.map((t) => t.type + ': ' + t.title),
  };
`;

async function measure(label, rename, backoffice, compiledIn) {
  const front = await proxy(backoffice.url, rename);
  const root = mkdtempSync(join(tmpdir(), 'tarvik-bench-capacity-'));
  let session;
  try {
    session = await startSession({
      binary: join(BUILD_DIR, 'tarvik-pos-automation'),
      env: {
        XDG_DATA_HOME: join(root, 'data'),
        XDG_CACHE_HOME: join(root, 'cache'),
        MESA_SHADER_CACHE_DISABLE: 'true',
      },
      args: ['--rewrite-origin', compiledIn, front.url],
    });
    await session.waitForPage(30000);
    const { storage } = await signIn(backoffice);
    await session.execute(
      'localStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);',
      storage,
    );
    await session.navigate(await session.url());
    await session.waitForPage(30000);
    // The catalogue in memory; the cache holds it when storage took it.
    await waitFor(async () => (await session.execute(STORAGE)).productsInMemory >= size, {
      timeout: 180000,
      what: 'the catalogue',
    });
    const products = (await (await fetch(`${backoffice.apiUrl}/products/all`)).json()).data;
    const [sale] = queuedSales(1, products, { tag: 'cap' });
    const cached = await session.execute(STORAGE);
    const beside = await session.execute(LARGEST_QUEUE, sale);
    // One more sale: storage refuses it beside the cache.
    const [next] = queuedSales(1, products, { tag: 'next' });
    await session.execute('window.Alpine.$data(document.querySelector("[x-data]")).add_pending(arguments[0]);', next);
    const past = await session.execute(STORAGE);
    // Without the cache, the largest queue; then one more sale again.
    const alone = await session.execute(LARGEST_QUEUE, sale);
    // Sales past it, one at a time, until storage refuses one (at most 50).
    let full = await session.execute(STORAGE);
    for (const extra of queuedSales(50, products, { tag: 'last' })) {
      await session.execute(
        'window.Alpine.$data(document.querySelector("[x-data]")).add_pending(arguments[0]);',
        extra,
      );
      full = await session.execute(STORAGE);
      if (full.stored !== full.inMemory) break;
    }
    // A customer name outside Latin-1 in the queued sales: the web view then
    // keeps the whole queue text at two bytes a character.
    const [named] = queuedSales(1, products, { tag: 'named', customer: 'Зарина Ахмедова' });
    const wide = await session.execute(LARGEST_QUEUE, named);
    return { label, cached, beside, past, alone, full, wide };
  } finally {
    await session?.quit();
    await front.close();
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  }
}

const compiledIn = new URL(readFileSync(join(BUILD_DIR, 'page-api-base.txt'), 'utf8').trim()).origin;
const backoffice = await startBackoffice({ products: size });
try {
  console.log(`sales queue beside the cached catalogue of ${size} products, in the shell's web view`);
  for (const [label, rename] of Object.entries(NAMES)) {
    const r = await measure(label, rename, backoffice, compiledIn);
    const kb = (chars) => `${(chars / 1024).toFixed(0)} K chars`;
    console.log(`${label} names ("${rename(1)}"):`);
    console.log(
      `  catalogue cache                 ${r.cached.catalogueChars ? kb(r.cached.catalogueChars) : 'not cached: storage refused it'}`,
    );
    console.log(
      `  largest queue beside it         ${r.beside.entries} sales (${kb(r.beside.queueChars)}, ${r.beside.entryChars} chars a sale)`,
    );
    console.log(
      `  one sale more                   catalogue cache ${r.past.catalogueChars ? 'kept' : r.cached.catalogueChars ? 'dropped' : 'absent'}, ` +
        `${r.past.productsInMemory} products still in memory, queue stored ${r.past.stored}/${r.past.inMemory}; ` +
        `toasts: ${r.past.toasts.join('; ') || 'none'}`,
    );
    console.log(`  largest queue without the cache ${r.alone.entries} sales (${kb(r.alone.queueChars)})`);
    console.log(
      `  sales past it                   queue stored ${r.full.stored} of ${r.full.inMemory} in memory; ` +
        `toasts: ${r.full.toasts.join('; ') || 'none'}`,
    );
    console.log(
      `  the same, customer "Зарина ..."  ${r.wide.entries} sales (${kb(r.wide.queueChars)}): ` +
        'a customer name outside Latin-1 halves the room',
    );
  }
} finally {
  await backoffice.stop();
}
