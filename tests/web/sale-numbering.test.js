import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { IDBFactory } from 'fake-indexeddb';
import { createSaleJournal } from '../../web/script/sale-journal.js';
import { CHAIN_START, chainLink, chainedText, receiptNumberText } from '../../web/script/sale-chain.js';
import { makeTill, sell } from './register-fixture.js';

const subtle = webcrypto.subtle;
const journalOn = (indexedDB) => createSaleJournal({ indexedDB, subtle });
const sale = (id, fields = {}) => ({ transaction_id: id, total: 10, state: 'fresh', ...fields });

// Every link recomputed from the record before it, as the back office does.
async function brokenLinks(records) {
  const broken = [];
  let previous = CHAIN_START;
  for (const record of [...records].sort((a, b) => a.sequence - b.sequence)) {
    if ((await chainLink(previous, record, subtle)) !== record.chain) broken.push(record.sequence);
    previous = record.chain;
  }
  return broken;
}

const stored = async (journal) => (await journal.all()).map((entry) => entry.sale);

describe('receipt numbering', () => {
  it('numbers records 1, 2, 3 in the journal write, chained, also when many are made at once and after a restart', async () => {
    const indexedDB = new IDBFactory();
    const journal = journalOn(indexedDB);
    const made = Array.from({ length: 12 }, (_, n) => sale(`cart-${n}`));
    assert.deepEqual(
      await Promise.all(made.map((record) => journal.record(record))),
      made.map(() => true),
    );
    assert.deepEqual(
      made.map((record) => record.sequence).sort((a, b) => a - b),
      Array.from({ length: 12 }, (_, n) => n + 1),
    );
    // A terminal started again goes on from the number on disk.
    const again = journalOn(indexedDB);
    const next = sale('cart-after');
    await again.record(next);
    assert.equal(next.sequence, 13);
    const records = await stored(again);
    assert.equal(records.length, 13);
    assert.deepEqual(await brokenLinks(records), []);
    assert.deepEqual(await again.numberingHead(), { last: 13, chain: next.chain });
  });

  it('takes the next number from disk when another page numbered meanwhile', async () => {
    const indexedDB = new IDBFactory();
    const [one, other] = [journalOn(indexedDB), journalOn(indexedDB)];
    const records = [sale('a'), sale('b'), sale('c'), sale('d')];
    await one.record(records[0]);
    await other.record(records[1]);
    await one.record(records[2]);
    await other.record(records[3]);
    assert.deepEqual(
      records.map((record) => record.sequence),
      [1, 2, 3, 4],
    );
    assert.deepEqual(await brokenLinks(await stored(one)), []);
  });

  it('keeps the numbers of a record journaled again, and numbers each series from 1', async () => {
    const journal = journalOn(new IDBFactory());
    const first = sale('a');
    await journal.record(first, 4);
    const numbers = [first.sequence, first.chain];
    await journal.record({ ...first, state: 'pending' }, 4);
    const other = sale('b');
    await journal.record(other, 9);
    assert.deepEqual([first.sequence, first.chain], numbers);
    assert.equal(other.sequence, 1, 'a terminal paired anew starts again');
    assert.equal((await journal.numberingHead(4)).last, 1);
  });

  it('chains the record without the queue bookkeeping, and a changed figure breaks the link', async () => {
    const journal = journalOn(new IDBFactory());
    const records = [sale('a', { total: 1.5 }), sale('b', { products: [{ id: 2, price: 0.1 }] }), sale('c')];
    for (const record of records) await journal.record(record);
    const sent = records.map((record) => ({
      ...record,
      state: 'unresolved',
      created_at: 5,
      attempts: 3,
      last_attempt_at: 6,
      error_status: 500,
    }));
    assert.deepEqual(await brokenLinks(sent), [], 'a re-sent record chains the same');
    assert.equal(
      chainedText({ b: [1, { d: 0.5, c: 'é' }], a: 1e21, chain: 'x' }),
      '{"a":1e+21,"b":[1,{"c":"é","d":0.5}]}',
    );
    sent[1].total = 11;
    assert.deepEqual(await brokenLinks(sent), [2]);
  });

  it('prints the terminal number and six digits of the sequence', () => {
    assert.deepEqual(
      [
        [4, 123],
        [12, 1234567],
        [null, 7],
        [4, 0],
        [4, undefined],
      ].map(([terminal, sequence]) => receiptNumberText(terminal, sequence)),
      ['4-000123', '12-1234567', '000007', null, null],
    );
  });

  it('gives the sale record its sequence and chain before the post, and the receipt its number', async () => {
    const till = await makeTill();
    till.app.authStore.terminal_id = 4;
    await sell(till, 1);
    await sell(till, 2);
    const bodies = till.fetch.calls.map((call) => call.body);
    assert.deepEqual(
      bodies.map((body) => body.sequence),
      [1, 2],
    );
    assert.deepEqual(await brokenLinks(bodies), []);
    assert.equal(till.app.lastReceipt.id, '4-000002');
  });
});
