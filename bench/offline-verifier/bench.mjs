// Cost of the offline sign-in verifier: time to make one (every online
// sign-in) and to check a PIN against it (every offline sign-in), and what
// that means for someone trying every 4-digit PIN against a copied verifier
// on one core of this machine.
import { webcrypto } from 'node:crypto';
import { performance } from 'node:perf_hooks';
import { checkVerifier, createVerifier, MIN_ITERATIONS } from '../../web/script/offline-verifier.js';

const runs = Number(process.argv[2] ?? 5);

async function median(fn) {
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    const start = performance.now();
    await fn();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const record = await createVerifier(webcrypto, 'cashier@example.com', '4821');
const create = await median(() => createVerifier(webcrypto, 'cashier@example.com', '4821'));
const check = await median(() => checkVerifier(webcrypto, record, 'cashier@example.com', '4821'));
const pinSpace = 10000;

console.log(`PBKDF2-SHA-256, ${MIN_ITERATIONS} iterations, median of ${runs} runs`);
console.log(`  make verifier (online sign-in):   ${create.toFixed(0)} ms`);
console.log(`  check PIN (offline sign-in):      ${check.toFixed(0)} ms`);
console.log(`  all ${pinSpace} PINs, one core:        ${((check * pinSpace) / 60000).toFixed(1)} min`);
