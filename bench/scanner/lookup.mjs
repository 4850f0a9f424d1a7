// Code lookup cost against the size of the catalogue: a scanned code parsed
// and looked up as the register does it (the lookup table is built once per
// catalogue, with the catalogue index), with 200 and with 20,000 products.
// Codes are product codes, labels, pack barcodes as stored and UPC-A codes of
// products stored under their EAN-13, all from the far end of the list. The
// figure that matters is the ratio large / small (goal: at most 1.2).
//
// Usage: node bench/scanner/lookup.mjs [SMALL] [LARGE]

import { catalogPart } from '../../web/script/catalogue.js';
import { extractCodeFromUrl, gtinCheckDigitValid, typedCodeText } from '../../web/script/scan-codes.js';

const sizes = [Number(process.argv[2] ?? 200), Number(process.argv[3] ?? 20000)];
const SCANS = 200_000;
const ROUNDS = 9;

// A valid EAN-13 for product n: a 12-digit body and its check digit.
function ean13(n) {
  const body = `0${String(400000000000 + n).slice(1)}`;
  for (let digit = 0; digit <= 9; digit += 1) if (gtinCheckDigitValid(body + digit)) return body + digit;
  throw new Error('no check digit');
}

function catalogue(size) {
  return Array.from({ length: size }, (_, i) => ({
    id: i + 1,
    uuid: `#P${i + 1}`,
    name: `Product ${i + 1}`,
    sale_price: 100 + (i % 50),
    available_stock: 10,
    barcode: ean13(i + 1),
    labels: i % 10 === 0 ? [{ id: i, uuid: `#L${i + 1}-1`, status: 'available' }] : undefined,
  }));
}

function register(size) {
  const platform = { storage: { getItem: () => null, setItem() {}, removeItem() {} } };
  const part = catalogPart(platform);
  const app = Object.defineProperties({}, Object.getOwnPropertyDescriptors(part));
  app.products = catalogue(size);
  return app;
}

// Typed or read codes naming the last products of the list, in four kinds.
function codes(products) {
  const tail = products.slice(-50);
  return tail.flatMap((p) => [
    p.uuid.slice(1),
    p.barcode,
    p.barcode.slice(1), // the UPC-A form of an EAN-13 with a leading zero
    `https://labels.example/item#${p.uuid.slice(1)}/L${p.id}-1`,
  ]);
}

function timeRound(app, list) {
  let found = 0;
  const start = process.hrtime.bigint();
  for (let i = 0; i < SCANS; i += 1) {
    const code = extractCodeFromUrl(typedCodeText(list[i % list.length]));
    if (app.findByCode(code)?.product) found += 1;
  }
  const ns = Number(process.hrtime.bigint() - start) / SCANS;
  if (found !== SCANS) throw new Error(`only ${found} of ${SCANS} codes were found`);
  return ns;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const terminals = sizes.map((size) => {
  const app = register(size);
  const built = process.hrtime.bigint();
  app.findByCode(extractCodeFromUrl('#P1'));
  return { size, app, list: codes(app.products), buildMs: Number(process.hrtime.bigint() - built) / 1e6, rounds: [] };
});
// Rounds alternate between the sizes so drift in the machine's load hits both.
for (let round = 0; round < ROUNDS; round += 1) {
  for (const terminal of terminals) terminal.rounds.push(timeRound(terminal.app, terminal.list));
}
for (const { size, buildMs, rounds } of terminals) {
  console.log(
    `lookup ${String(size).padStart(6)} products: ${median(rounds).toFixed(0)} ns per scan (median of ${ROUNDS} rounds of ${SCANS}); table built in ${buildMs.toFixed(1)} ms`,
  );
}
const ratio = median(terminals[1].rounds) / median(terminals[0].rounds);
console.log(`lookup ratio ${sizes[1]} / ${sizes[0]}: ${ratio.toFixed(2)} (goal: at most 1.2)`);
