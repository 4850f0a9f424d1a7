import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeTimers } from './fakes.js';
import { fakeAdminApi, ok, refused, settle } from './admin-fakes.js';
import {
  createProductImport,
  describeStart,
  mappingProblems,
  mapText,
  MAX_UPLOAD_BYTES,
  POLL_MS,
  initialMapping,
  badLineText,
} from '../../backoffice/page/script/product-import.js';

const csv = (text) => new File([text], 'products.csv', { type: 'text/csv' });

describe('reading the header line of an upload', () => {
  it('reads the columns as the back office will, whatever the separator', () => {
    for (const [text, header] of [
      ['code,name,sale_price\nA,Tea,1\n', ['code', 'name', 'sale_price']],
      ['\uFEFFCode;Name;Preis\r\nA;Tea;1,50\r\n', ['Code', 'Name', 'Preis']],
      ['code\tname\tsale_price', ['code', 'name', 'sale_price']],
      ['"Item, short";"Say ""hi""";price\n', ['Item, short', 'Say "hi"', 'price']],
      ['"two\nlines",name\n', ['two\nlines', 'name']],
    ]) {
      assert.deepEqual(describeStart(text), { kind: 'csv', header }, JSON.stringify(text));
    }
    assert.equal(describeStart('  [{"code":"A"}]').kind, 'json');
    assert.equal(badLineText({ line: 4, message: 'missing name' }), 'Line 4: missing name');
    assert.equal(badLineText({ item: 2, message: 'missing code' }), 'Item 2: missing code');
    assert.equal(describeStart('\uFEFF \n').kind, 'empty');
  });

  it('maps the columns with our names to themselves and asks for the rest', () => {
    const mapping = initialMapping(['Code', 'Bezeichnung', 'Preis', 'Farbe']);
    assert.deepEqual(
      mapping.map(({ target, fixed }) => [target, fixed]),
      [
        ['code', true],
        ['', false],
        ['', false],
        ['', false],
      ],
    );
    assert.deepEqual(mappingProblems(mapping), ['No column gives name.', 'No column gives sale_price.']);
    mapping[1].target = 'name';
    mapping[2].target = 'sale_price';
    assert.deepEqual(mappingProblems(mapping), []);
    assert.equal(mapText(mapping), 'Bezeichnung=name,Preis=sale_price');
    mapping[3].target = 'name';
    assert.deepEqual(mappingProblems(mapping), ['Both "Bezeichnung" and "Farbe" go to name.']);
    const comma = initialMapping(['code', 'name', 'Price, net']);
    comma[2].target = 'sale_price';
    assert.match(mappingProblems(comma)[0], /cannot be mapped/);
  });
});

// A back office that checks uploads: a body holding "BAD" has a bad line 3.
function rig({ jobStates = ['running', 'done'] } = {}) {
  const uploads = [];
  const states = [...jobStates];
  const upload = async (path, file) => {
    uploads.push({ path, text: await file.text() });
    const query = Object.fromEntries(new URL(path, 'http://x').searchParams);
    const bad = (await file.text()).includes('BAD');
    if (query.dry_run === '1') {
      return ok({
        new: 1,
        changed: 1,
        unchanged: 0,
        errors: bad ? [{ line: 3, message: 'missing name' }] : [],
        ignored_columns: [],
      });
    }
    return bad ? refused(422, 'Bad lines.', [{ line: 3, message: 'missing name' }]) : ok({ job: 'j1' }, 202);
  };
  const api = fakeAdminApi(() => {
    const state = states.length > 1 ? states.shift() : states[0];
    return ok({ state, done: state === 'done' ? 2 : 1, total: 2, new: 1, changed: 1, unchanged: 0, errors: [] });
  });
  const timers = new FakeTimers();
  const imported = [];
  const flow = createProductImport({ upload, api, timers, onImported: (counts) => imported.push(counts) });
  return { flow, uploads, api, timers, imported };
}

describe('importing an upload', () => {
  it('lists every bad line of the dry run by number and offers no import', async () => {
    const { flow, uploads } = rig();
    await flow.choose(csv('code,name,sale_price\nA,Tea,1\nBAD,,1\n'));
    await flow.dryRun();
    assert.equal(uploads[0].path, '/products/import?dry_run=1');
    assert.deepEqual(flow.badLines, [{ line: 3, message: 'missing name' }]);
    assert.equal(flow.canImport, false);
    await flow.importFile();
    assert.equal(uploads.length, 1, 'nothing was sent for import');
  });

  it('imports a clean file under the mapping it was checked with and follows the job to its counts', async () => {
    const { flow, uploads, api, timers, imported } = rig({ jobStates: ['running', 'running', 'done'] });
    await flow.choose(csv('code,Bezeichnung,sale_price\nA,Tea,1\n'));
    assert.equal(flow.canCheck, false, 'no column gives name yet');
    flow.mapColumn(1, 'name');
    await flow.dryRun();
    assert.equal(flow.canImport, true);
    const running = flow.importFile();
    await settle();
    assert.equal(flow.phase, 'importing');
    assert.deepEqual(flow.progress, { done: 1, total: 2 });
    assert.equal(flow.percent, 50);
    for (let i = 0; i < 3; i += 1) {
      timers.advance(POLL_MS);
      await settle();
    }
    await running;
    assert.equal(flow.phase, 'done');
    assert.deepEqual(flow.result, { new: 1, changed: 1, unchanged: 0 });
    assert.deepEqual(imported, [flow.result]);
    assert.deepEqual(
      uploads.map((upload) => upload.path),
      ['/products/import?dry_run=1&map=Bezeichnung%3Dname', '/products/import?map=Bezeichnung%3Dname'],
    );
    assert.ok(api.calls.every((call) => call.path === '/products/import/j1'));
  });

  it('asks for a new dry run when the mapping changes, and ignores the answer for a file no longer chosen', async () => {
    const { flow } = rig();
    await flow.choose(csv('code,name,sale_price,Farbe\nA,Tea,1,red\n'));
    await flow.dryRun();
    assert.equal(flow.canImport, true);
    flow.mapColumn(3, 'category');
    assert.equal(flow.canImport, false);
    assert.equal(flow.check, null);
    flow.mapColumn(0, 'name');
    assert.equal(flow.mapping[0].target, 'code', 'a column with our name always reads as itself');

    const checking = flow.dryRun();
    await flow.choose(csv('code,name,sale_price\nBAD,,1\n'));
    await checking;
    assert.equal(flow.check, null, 'the first file’s answer is not shown for the second');
    assert.equal(flow.phase, 'idle');
  });

  it('sends a JSON export as JSON, with no mapping to choose', async () => {
    const { flow, uploads } = rig();
    await flow.choose(new File(['[{"code":"A","name":"Tea","sale_price":1}]'], 'products.json'));
    assert.deepEqual(flow.mapping, []);
    await flow.dryRun();
    assert.equal(uploads[0].path, '/products/import?dry_run=1&format=json');
  });

  it('refuses a file over 50 MB before sending it, and an empty one', async () => {
    const { flow, uploads } = rig();
    const big = { size: MAX_UPLOAD_BYTES + 1, slice: () => new Blob(['code,name,sale_price\n']) };
    await flow.choose(big);
    assert.match(flow.error, /at most 50 MB/);
    assert.equal(flow.file, null);
    await flow.choose(csv(''));
    assert.equal(flow.error, 'The file is empty.');
    await flow.dryRun();
    assert.equal(uploads.length, 0);
  });

  it('shows the bad lines the import itself refuses with, and a failed job', async () => {
    const r = rig();
    await r.flow.choose(csv('code,name,sale_price\nA,Tea,1\n'));
    await r.flow.dryRun();
    // The file's lines went bad between the check and the import (the
    // catalogue changed): the import's own answer counts.
    r.flow.file = csv('code,name,sale_price\nA,Tea,1\nBAD,,1\n');
    await r.flow.importFile();
    assert.equal(r.flow.phase, 'failed');
    assert.deepEqual(r.flow.badLines, [{ line: 3, message: 'missing name' }]);

    const failing = rig({ jobStates: ['failed'] });
    await failing.flow.choose(csv('code,name,sale_price\nA,Tea,1\n'));
    await failing.flow.dryRun();
    await failing.flow.importFile();
    assert.equal(failing.flow.phase, 'failed');
    assert.match(failing.flow.error, /nothing was imported/);
    assert.deepEqual(failing.imported, []);
  });
});
