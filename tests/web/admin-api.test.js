// The owner's page's API client: the CSRF token on every change, a 401
// ending the session, the server's messages as errors, downloads.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { ApiError, BROKE_OFF, attachmentName, createApiClient, queryString } from '../../backoffice/page/script/api.js';

// A fetch that answers from a script of { status, body, headers } and keeps
// what it was asked.
function scriptedFetch(...answers) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push({ url, ...init, headers: { ...init.headers } });
    const answer = answers.length > 1 ? answers.shift() : answers[0];
    if (answer instanceof Error) throw answer;
    const body =
      typeof answer.body === 'string' ? answer.body : answer.body === undefined ? '' : JSON.stringify(answer.body);
    return new Response(answer.status === 204 ? null : body, { status: answer.status ?? 200, headers: answer.headers });
  };
  return { fetch, calls };
}

const SIGNED_IN = { status: 200, body: { user: { id: 1, email: 'o@shop.test', role: 'owner' }, csrf: 'token-1' } };

describe('admin API client', () => {
  it('sends the session token on every change and never on a read', async () => {
    const { fetch, calls } = scriptedFetch(SIGNED_IN, { status: 200, body: { items: [] } });
    const api = createApiClient({ fetch });
    await api.signIn('o@shop.test', 'secret-pass');
    assert.equal(calls[0].headers['X-CSRF-Token'], undefined, 'the sign-in itself has no token yet');
    assert.deepEqual(JSON.parse(calls[0].body), { email: 'o@shop.test', password: 'secret-pass' });
    await api.get('/sales', { from: '2026-01-01', store: '' });
    await api.post('/users', { email: 'm@shop.test' });
    await api.put('/stores/2', { name: 'North' });
    await api.delete('/terminals/3');
    await api.upload('/products/import', 'code,name\n', { query: { dry_run: 1 }, type: 'text/csv' });
    const [, read, ...changes] = calls;
    assert.equal(read.url, '/admin/api/sales?from=2026-01-01');
    assert.equal(read.headers['X-CSRF-Token'], undefined);
    assert.deepEqual(
      changes.map((call) => [call.method, call.url, call.headers['X-CSRF-Token']]),
      [
        ['POST', '/admin/api/users', 'token-1'],
        ['PUT', '/admin/api/stores/2', 'token-1'],
        ['DELETE', '/admin/api/terminals/3', 'token-1'],
        ['POST', '/admin/api/products/import?dry_run=1', 'token-1'],
      ],
    );
    assert.equal(changes[3].headers['Content-Type'], 'text/csv');
    assert.equal(changes[3].body, 'code,name\n');
  });

  it('takes the token from the session check after a reload', async () => {
    const { fetch, calls } = scriptedFetch(
      { ...SIGNED_IN, body: { ...SIGNED_IN.body, csrf: 'token-2' } },
      { status: 204 },
    );
    const api = createApiClient({ fetch });
    assert.equal((await api.currentUser()).email, 'o@shop.test');
    await api.post('/staff/4/unlock', {});
    assert.equal(calls[1].headers['X-CSRF-Token'], 'token-2');
  });

  it('ends the session on a 401 from any call, drops the token, and keeps the sign-in refusal to itself', async () => {
    let signedOut = 0;
    const { fetch, calls } = scriptedFetch(
      { status: 401, body: { message: 'Wrong e-mail or password.' } },
      SIGNED_IN,
      { status: 401, body: { message: 'Your session has expired.' } },
      { status: 401, body: {} },
    );
    const api = createApiClient({ fetch, onSignedOut: () => (signedOut += 1) });
    await assert.rejects(api.signIn('o@shop.test', 'wrong'), { status: 401, message: 'Wrong e-mail or password.' });
    assert.equal(signedOut, 0, 'a wrong password is not a session ending');
    await api.signIn('o@shop.test', 'right');
    await assert.rejects(api.get('/dashboard'), { status: 401, message: 'Your session has expired.' });
    assert.equal(signedOut, 1);
    await assert.rejects(api.post('/users', {}), ApiError);
    assert.equal(signedOut, 2);
    assert.equal(calls[3].headers['X-CSRF-Token'], undefined, 'the ended session token is not sent again');
  });

  it("says what went wrong in the server's words, with its list of problems", async () => {
    const { fetch } = scriptedFetch(
      {
        status: 422,
        body: { message: 'Checks failed.', errors: [{ line: 3, message: 'price: not a number' }, 'code: taken'] },
      },
      { status: 409, body: { success: false, message: 'That e-mail address is already in use.' } },
      { status: 500, body: 'not json' },
      new TypeError('Failed to fetch'),
      { status: 400, body: { message: 'x', errors: { email: ['is not an e-mail address'] } } },
    );
    const api = createApiClient({ fetch });
    await assert.rejects(api.post('/products', {}), (error) => {
      assert.equal(error.status, 422);
      assert.equal(error.message, 'Checks failed.');
      assert.deepEqual(error.problems, ['Line 3: price: not a number', 'code: taken']);
      return true;
    });
    await assert.rejects(api.post('/users', {}), { status: 409, message: 'That e-mail address is already in use.' });
    await assert.rejects(api.get('/report'), { status: 500, message: /could not answer/ });
    await assert.rejects(api.get('/report'), { status: 0, message: /cannot be reached/ });
    await assert.rejects(api.post('/users', {}), { problems: ['email: is not an e-mail address'] });
  });

  it('downloads an attachment in pieces under its own name, reporting progress', async () => {
    const { fetch } = scriptedFetch({
      status: 200,
      body: 'a'.repeat(5000),
      headers: {
        'Content-Disposition': 'attachment; filename="tarvik-backup-2026-03-14.db"',
        'Content-Type': 'application/octet-stream',
      },
    });
    const api = createApiClient({ fetch });
    const seen = [];
    const file = await api.download('/backup', { onProgress: (received) => seen.push(received) });
    assert.equal(file.name, 'tarvik-backup-2026-03-14.db');
    assert.equal(file.bytes, 5000);
    assert.equal(file.blob.size, 5000);
    assert.equal(seen.at(-1), 5000);
    assert.deepEqual(
      [...seen].sort((a, b) => a - b),
      seen,
      'progress only grows',
    );
  });

  it('refuses a file the connection cut short, not handing on what came', async () => {
    const cut = new ReadableStream({
      start(controller) {
        controller.enqueue(new TextEncoder().encode('code,name\r\n'));
        controller.error(new TypeError('network error'));
      },
    });
    const short = { status: 200, body: 'code,name\r\n', headers: { 'Content-Length': '9000' } };
    const fetches = [async () => new Response(cut, { status: 200 }), scriptedFetch(short).fetch];
    for (const fetch of fetches) {
      const api = createApiClient({ fetch });
      await assert.rejects(api.download('/products/export'), { status: 0, message: BROKE_OFF });
    }
  });

  it('refuses a download the server refuses, with its message', async () => {
    let signedOut = 0;
    const { fetch } = scriptedFetch({ status: 401, body: { message: 'Please sign in.' } });
    const api = createApiClient({ fetch, onSignedOut: () => (signedOut += 1) });
    await assert.rejects(api.download('/sales.csv'), { status: 401, message: 'Please sign in.' });
    assert.equal(signedOut, 1);
  });
});

describe('query strings and attachment names', () => {
  it('leaves out what has no value and writes flags as 1', () => {
    assert.equal(queryString({}), '');
    assert.equal(queryString({ a: '', b: null, c: undefined, d: false }), '');
    assert.equal(queryString({ q: 'milk & honey', flagged: true, offset: 0 }), '?q=milk+%26+honey&flagged=1&offset=0');
  });

  it('takes only a file name from Content-Disposition, never a path', () => {
    const cases = [
      [null, 'fallback.csv'],
      ['attachment', 'fallback.csv'],
      ['attachment; filename="sales.csv"', 'sales.csv'],
      ['attachment; filename=sales.csv', 'sales.csv'],
      ["attachment; filename*=UTF-8''caf%C3%A9.csv", 'café.csv'],
      ['attachment; filename="../../etc/passwd"', 'passwd'],
      ['attachment; filename="C:\\temp\\x.db"', 'x.db'],
    ];
    for (const [header, name] of cases) assert.equal(attachmentName(header, 'fallback.csv'), name, String(header));
  });
});
