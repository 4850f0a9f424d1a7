// Labels with the weight or the price inside, as label scales and deli
// counters print them, parsed without any device:
//
// - EAN-13 in the shop's own number ranges (prefix 02 or 20 to 29): the
//   prefix, then the item digits, then the value, then the check digit. The
//   store decides per prefix how many item digits there are, whether the
//   value is a price or a weight and how many decimals it has
//   (`label_layouts` of the store record); `DEFAULT_LABEL_LAYOUTS` applies
//   where the store says nothing.
// - GS1 element strings (GS1-128, GS1 DataBar): AI 01 (the GTIN) with a net
//   weight in kilograms (3100 to 3105, the last digit the decimals) or a
//   price (3920 to 3923). A reader may send the group separator (GS, 0x1D)
//   after a field of variable length, or the bracketed human form
//   "(01)...(3103)..." may be typed.
//
// WeighedLabel: { kind: "weight" | "price", value, item, prefix } for an
// EAN-13 label, { kind, value, gtin } for a GS1 string; `value` is kilograms
// or money. { misread: digits } when the check digit is wrong.

import { gtinCheckDigitValid } from './scan-codes.js';

export const LABEL_KINDS = Object.freeze(['price', 'weight']);

function layout(prefix, kind) {
  return Object.freeze({ prefix, item_digits: 5, kind, decimals: kind === 'weight' ? 3 : 2 });
}

// 02 and 20-22: price, 5 item digits, 5 value digits with 2 decimals;
// 23-29: weight, 5 item digits, 5 value digits in grams.
export const DEFAULT_LABEL_LAYOUTS = Object.freeze([
  layout('02', 'price'),
  ...['20', '21', '22'].map((prefix) => layout(prefix, 'price')),
  ...['23', '24', '25', '26', '27', '28', '29'].map((prefix) => layout(prefix, 'weight')),
]);

const EAN13_LENGTH = 13;

// A prefix the shop may use for its own labels: 02, or 2 followed by digits.
export function isLabelPrefix(prefix) {
  return typeof prefix === 'string' && /^(?:02|2[0-9])[0-9]?$/.test(prefix);
}

// Digits left for the value once the prefix, the item and the check digit
// are placed.
function valueDigits(entry) {
  return EAN13_LENGTH - 1 - entry.prefix.length - entry.item_digits;
}

// One layout as the store sends it, checked: null when it cannot be used.
export function labelLayoutOf(value) {
  if (value === null || typeof value !== 'object') return null;
  const prefix = String(value.prefix ?? '');
  const itemDigits = Number(value.item_digits);
  const decimals = Number(value.decimals);
  if (!isLabelPrefix(prefix) || !LABEL_KINDS.includes(value.kind)) return null;
  if (!Number.isInteger(itemDigits) || !Number.isInteger(decimals) || itemDigits < 1 || decimals < 0) return null;
  const entry = { prefix, item_digits: itemDigits, kind: value.kind, decimals };
  const digits = valueDigits(entry);
  return digits >= 1 && decimals <= digits ? entry : null;
}

// The store's layouts over the defaults: a prefix the store sets replaces
// the default one; the longest prefix that fits a code wins.
export function labelLayoutsOf(storeLayouts) {
  const byPrefix = new Map(DEFAULT_LABEL_LAYOUTS.map((entry) => [entry.prefix, entry]));
  for (const value of Array.isArray(storeLayouts) ? storeLayouts : []) {
    const entry = labelLayoutOf(value);
    if (entry) byPrefix.set(entry.prefix, entry);
  }
  return [...byPrefix.values()].sort((a, b) => b.prefix.length - a.prefix.length);
}

// A value of `digits` with `decimals` decimals, exactly: "01250" with 3 is 1.25.
function scaled(digits, decimals) {
  return Number(`${digits.slice(0, digits.length - decimals) || '0'}.${digits.slice(digits.length - decimals) || '0'}`);
}

// An EAN-13 in the shop's number ranges, read by the layout of its prefix.
// Null for any other text, so the code is looked up as it is.
export function parseEan13Label(text, layouts = DEFAULT_LABEL_LAYOUTS) {
  const digits = String(text ?? '').trim();
  if (digits.length !== EAN13_LENGTH || !/^[0-9]+$/.test(digits)) return null;
  const entry = layouts.find((candidate) => digits.startsWith(candidate.prefix));
  if (!entry) return null;
  if (!gtinCheckDigitValid(digits)) return { misread: digits };
  const itemEnd = entry.prefix.length + entry.item_digits;
  const value = digits.slice(itemEnd, EAN13_LENGTH - 1);
  return {
    kind: entry.kind,
    prefix: entry.prefix,
    item: digits.slice(entry.prefix.length, itemEnd),
    value: scaled(value, entry.decimals),
  };
}

const GS = '\u001d';
// Lengths of the fixed-length application identifiers (data only) that may
// stand before or between the ones read here; any other AI ends at GS.
const FIXED_LENGTHS = new Map([
  ['00', 18],
  ['01', 14],
  ['02', 14],
  ['11', 6],
  ['12', 6],
  ['13', 6],
  ['15', 6],
  ['16', 6],
  ['17', 6],
  ['20', 2],
]);

function fixedLengthOf(ai) {
  if (FIXED_LENGTHS.has(ai.slice(0, 2))) return { ai: ai.slice(0, 2), length: FIXED_LENGTHS.get(ai.slice(0, 2)) };
  // 31nn to 36nn: measures, four-digit AIs of six digits.
  if (/^3[1-6][0-9]{2}$/.test(ai)) return { ai, length: 6 };
  return null;
}

// The element string's fields, AI to data; null when it does not parse.
function gs1Fields(text) {
  let rest = text;
  // The symbology identifier a reader may send first: ]C1 (GS1-128),
  // ]e0 (DataBar), ]d2 (DataMatrix), ]Q3 (QR).
  rest = rest.replace(/^\][A-Za-z][0-9]/, '');
  if (rest.startsWith('(')) {
    // The human form: (AI)data(AI)data...
    const fields = new Map();
    const pattern = /\(([0-9]{2,4})\)([^()]*)/gy;
    let match;
    let end = 0;
    while ((match = pattern.exec(rest)) !== null) {
      fields.set(match[1], match[2].replaceAll(GS, ''));
      end = pattern.lastIndex;
    }
    return end === rest.length && fields.size > 0 ? fields : null;
  }
  const fields = new Map();
  while (rest.length > 0) {
    if (rest.startsWith(GS)) {
      rest = rest.slice(1);
      continue;
    }
    const fixed = fixedLengthOf(rest.slice(0, 4)) ?? fixedLengthOf(rest.slice(0, 2));
    if (fixed) {
      const data = rest.slice(fixed.ai.length, fixed.ai.length + fixed.length);
      if (data.length !== fixed.length || !/^[0-9]+$/.test(data)) return null;
      fields.set(fixed.ai, data);
      rest = rest.slice(fixed.ai.length + fixed.length);
      continue;
    }
    // A variable-length field: 392n (price) has a four-digit AI, the others
    // read here none; anything else stops the reading of what follows.
    const ai = /^39[0-9]{2}/.test(rest) ? rest.slice(0, 4) : rest.slice(0, 2);
    if (!/^[0-9]{2,4}$/.test(ai)) return null;
    const stop = rest.indexOf(GS, ai.length);
    fields.set(ai, stop < 0 ? rest.slice(ai.length) : rest.slice(ai.length, stop));
    rest = stop < 0 ? '' : rest.slice(stop + 1);
  }
  return fields;
}

// A GS1 element string with a GTIN and a net weight or a price; null for any
// other text.
export function parseGs1Label(text) {
  const value = String(text ?? '').trim();
  if (!/^(?:\][A-Za-z][0-9])?(?:\(01\)|01)[0-9]{14}/.test(value)) return null;
  const fields = gs1Fields(value);
  const gtin = fields?.get('01');
  if (!gtin || !/^[0-9]{14}$/.test(gtin)) return null;
  let kind = null;
  let amount = null;
  for (const [ai, data] of fields) {
    const weight = /^310([0-5])$/.exec(ai);
    const price = /^392([0-3])$/.exec(ai);
    if (weight && /^[0-9]{6}$/.test(data)) {
      kind = 'weight';
      amount = scaled(data, Number(weight[1]));
    } else if (price && /^[0-9]{1,15}$/.test(data)) {
      kind = 'price';
      amount = scaled(data, Number(price[1]));
    }
  }
  if (kind === null) return null;
  if (!gtinCheckDigitValid(gtin)) return { misread: gtin };
  return { kind, value: amount, gtin };
}

// Either kind of label, or null.
export function parseWeighedLabel(text, layouts = DEFAULT_LABEL_LAYOUTS) {
  const value = String(text ?? '')
    .trim()
    .replace(/^#/, '');
  return parseGs1Label(value) ?? parseEan13Label(value, layouts);
}

// The codes a label's product may carry, in the order they are tried (each
// as a product code, "#" in front, or as a barcode): the GTIN of a GS1
// string; the item digits, then prefix and item digits, of an EAN-13 label.
export function labelProductCodes(label) {
  if (label.gtin) return [label.gtin];
  return [label.item, `${label.prefix}${label.item}`];
}
