// The soak's short form, so a regression turns the suite red: 50 sales
// through the fault matrix and 5 power cuts (the full form is `make soak`).
import { it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const script = fileURLToPath(new URL('./soak.mjs', import.meta.url));

it('loses and duplicates no sale through 50 faulty sales and 5 power cuts', async () => {
  const output = await new Promise((resolve) => {
    execFile(
      process.execPath,
      [script, '--sales', '50', '--terminals', '4', '--cuts', '5'],
      { maxBuffer: 16 * 1024 * 1024, timeout: 380000 },
      (error, stdout, stderr) => resolve({ error, stdout, stderr }),
    );
  });
  process.stdout.write(output.stdout);
  assert.match(output.stdout, /soak: passed/, `${output.stdout}\n${output.stderr}`);
  assert.equal(output.error, null);
});
