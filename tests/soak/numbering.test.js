// Receipt numbers through power cuts: 20 times the shell's process group is
// killed after the sale is in the journal and before the back office has
// answered its post. Every sale arrives once, numbered 1 to 20 without a gap
// or a repeat, each chained to the one before; the back office's `verify`
// finds the same.
import { it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BUILD_DIR } from '../support/backoffice.js';
import { runPowerCuts } from './power-cut.mjs';

const ROUNDS = 20;

it('numbers sales 1 to 20 without a gap or a repeat through 20 cuts between the journal and the post', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'tarvik-numbering-'));
  const db = join(dir, 'shop.db');
  try {
    const result = await runPowerCuts({ rounds: ROUNDS, cut: 'journaled', db, seed: 22 });
    assert.deepEqual([result.lost, result.duplicated, result.unsynced], [[], [], []]);
    assert.equal(result.booked, ROUNDS);
    assert.deepEqual(result.numbering, {
      numbered: ROUNDS,
      unnumbered: 0,
      last: ROUNDS,
      missing: [],
      repeated: [],
      broken: [],
    });
    const verified = await promisify(execFile)(join(BUILD_DIR, 'tarvik-backoffice'), [
      'verify',
      '--db',
      db,
      '--format',
      'json',
    ]);
    const [terminal] = JSON.parse(verified.stdout);
    assert.equal(terminal.last_sequence, ROUNDS);
    assert.deepEqual([terminal.missing, terminal.repeats, terminal.broken], [[], [], []]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
