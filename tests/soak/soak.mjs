// The acceptance soak: the fault matrix in Chromium, then the power cuts in
// the shell. Prints the figures and exits non-zero when a sale was lost or
// duplicated, a booked sale differs from what was sold, or a queue is left.
//
//   node tests/soak/soak.mjs [--sales N] [--terminals N] [--cuts N] [--seed N]
//   (make soak: 1,000 sales and 100 power cuts; the test suite runs a short form)
//
// The power cuts need a display (run under xvfb-run) and WebKitWebDriver.
import { parseArgs } from 'node:util';
import { runFaultMatrix } from './fault-matrix.mjs';
import { runPowerCuts } from './power-cut.mjs';

const { values } = parseArgs({
  options: {
    sales: { type: 'string', default: '1000' },
    terminals: { type: 'string', default: '4' },
    cuts: { type: 'string', default: '100' },
    seed: { type: 'string', default: String(Date.now() % 1000000) },
  },
});
const seed = Number(values.seed);
const log = (line) => console.log(line);
const list = (ids) => (ids.length ? ` (${ids.slice(0, 5).join(', ')}${ids.length > 5 ? ', ...' : ''})` : '');
let failed = false;

console.log(`soak: seed ${seed}`);
if (Number(values.sales) > 0) {
  console.log(`fault matrix: ${values.sales} sales on ${values.terminals} terminals`);
  const m = await runFaultMatrix({ sales: Number(values.sales), terminals: Number(values.terminals), seed, log });
  console.log(
    `fault matrix: ${m.sales} sales made, ${m.seen} completed on screen, ${m.booked} on the server, ` +
      `${m.seconds} s`,
  );
  console.log(
    `  lost ${m.lost.length}${list(m.lost)}, duplicated ${m.duplicated.length}${list(m.duplicated)}, ` +
      `content differs ${m.mismatched.length}${list(m.mismatched)}, left in queues ${m.queued}`,
  );
  failed ||=
    m.lost.length > 0 || m.duplicated.length > 0 || m.mismatched.length > 0 || m.queued > 0 || m.seen !== m.sales;
}
if (Number(values.cuts) > 0) {
  console.log(`power cut: ${values.cuts} rounds`);
  const p = await runPowerCuts({ rounds: Number(values.cuts), seed, log });
  console.log(
    `power cut: ${p.rounds} cuts, ${p.seen} sales completed on screen, ${p.booked} on the server, ${p.seconds} s`,
  );
  console.log(
    `  lost ${p.lost.length}${list(p.lost)}, duplicated ${p.duplicated.length}${list(p.duplicated)}, ` +
      `content differs ${p.mismatched.length}${list(p.mismatched)}, booked but never seen complete ${p.unseen.length}, ` +
      `queues not empty after a sync ${p.unsynced.length}`,
  );
  failed ||= p.lost.length > 0 || p.duplicated.length > 0 || p.mismatched.length > 0 || p.unsynced.length > 0;
}
console.log(failed ? 'soak: FAILED' : 'soak: passed');
process.exit(failed ? 1 : 0);
