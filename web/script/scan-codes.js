// Scanned and typed codes, without any device: product codes and label URLs
// parsed into a ScannedCode, the pack barcodes (GTINs) printed on products,
// and the lookup table that finds a code's product in the catalogue.
//
// ScannedCode: { raw, productUuid, labelUuid } (identifiers keep their "#")

// Lengths of the GTIN family: EAN-8, UPC-A, EAN-13 and GTIN-14.
const GTIN_LENGTHS = new Set([8, 12, 13, 14]);

// Text shaped like a GTIN: digits only, of one of the family's lengths.
export function isGtinShaped(text) {
  return typeof text === 'string' && GTIN_LENGTHS.has(text.length) && /^[0-9]+$/.test(text);
}

// The last digit of a GTIN checks the others: weights 3 and 1 alternate
// from the digit next to it, and the weighted sum plus the check digit is a
// multiple of 10. One wrong digit or two swapped neighbours always fail it,
// which is how a misread is told from a code that is not in the catalogue.
export function gtinCheckDigitValid(digits) {
  if (!isGtinShaped(digits)) return false;
  let sum = 0;
  let weight = 3;
  for (let i = digits.length - 2; i >= 0; i -= 1) {
    sum += (digits.charCodeAt(i) - 48) * weight;
    weight = 4 - weight;
  }
  return (10 - (sum % 10)) % 10 === digits.charCodeAt(digits.length - 1) - 48;
}

// One GTIN in all its lengths: UPC-A, EAN-13 with a leading zero and GTIN-14
// with leading zeros are the same code, so they share the 14-digit form. An
// EAN-8 stands only for itself (null here).
export function gtinKey(digits) {
  if (!isGtinShaped(digits) || digits.length === 8) return null;
  return digits.padStart(14, '0');
}

function decodeComponent(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

export function isAbsoluteUrl(text) {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
}

function withHash(piece) {
  return `#${piece.startsWith('#') ? piece.slice(1) : piece}`;
}

// Parses a scanned or typed code into a ScannedCode; nothing for empty input.
export function extractCodeFromUrl(text) {
  if (text === undefined || text === null || text === '') return undefined;
  let value = String(text).trim();
  value = decodeComponent(value);
  if (value.includes('%')) value = decodeComponent(value);
  const code = { raw: value, productUuid: null, labelUuid: null };
  let url = null;
  try {
    url = new URL(value);
  } catch {
    url = null;
  }
  if (url && url.hash !== '') {
    // The fragment as it was scanned: the URL parser would percent-encode
    // characters that catalogue identifiers may hold.
    const [product = '', label = ''] = value.slice(value.indexOf('#') + 1).split('/');
    if (product !== '') code.productUuid = withHash(product);
    if (label !== '') code.labelUuid = withHash(label);
    return code;
  }
  code.productUuid = withHash(value);
  return code;
}

// The text a typed code is parsed from. A typed code gets a "#" in front,
// so "P1" means the product #P1; a label URL or a code that already starts
// with "#" (what a reader types from a label) is parsed as the camera reads it.
// Blanks around the text go first, so " P1" is not "# P1".
export function typedCodeText(text) {
  const value = String(text ?? '');
  const trimmed = value.trim();
  if (trimmed.startsWith('#') || isAbsoluteUrl(trimmed)) return trimmed;
  return `#${trimmed}`;
}

// The barcode a code may be: its product code without the "#". A label
// code names a label, never a barcode.
function barcodeOf(code) {
  if (code.labelUuid || !code.productUuid) return null;
  return code.productUuid.slice(1);
}

function firstWins(map, key, value) {
  if (!map.has(key)) map.set(key, value);
}

// The lookup table of a catalogue list: product codes, labels, barcodes as
// stored and barcodes by GTIN. Where two products share a code the first in
// catalogue order wins, as a walk through the list would find it.
export function buildCodeIndex(list) {
  const index = { byUuid: new Map(), byLabel: new Map(), byBarcode: new Map(), byGtin: new Map() };
  for (const product of Array.isArray(list) ? list : []) {
    if (product === null || typeof product !== 'object') continue;
    if (typeof product.uuid === 'string') firstWins(index.byUuid, product.uuid, product);
    for (const label of Array.isArray(product.labels) ? product.labels : []) {
      if (typeof label?.uuid === 'string') firstWins(index.byLabel, label.uuid, { product, label });
    }
    if (product.barcode === undefined || product.barcode === null) continue;
    const barcode = String(product.barcode).trim();
    if (barcode === '') continue;
    firstWins(index.byBarcode, barcode, product);
    const key = gtinKey(barcode);
    if (key) firstWins(index.byGtin, key, product);
  }
  return index;
}

// What a ScannedCode names: { product, label } (label null for a product or
// barcode), { misread: digits } for a GTIN whose check digit is wrong, or
// null. A label decides its product; then the product code; then the
// barcode exactly, then the same GTIN in another length.
export function lookupCode(index, code) {
  if (code.labelUuid) {
    const found = index.byLabel.get(code.labelUuid);
    if (found) return found;
  }
  if (code.productUuid) {
    const product = index.byUuid.get(code.productUuid);
    if (product) return { product, label: null };
  }
  const barcode = barcodeOf(code);
  if (barcode === null || barcode === '') return null;
  const exact = index.byBarcode.get(barcode);
  if (exact) return { product: exact, label: null };
  if (!isGtinShaped(barcode)) return null;
  if (!gtinCheckDigitValid(barcode)) return { misread: barcode };
  const key = gtinKey(barcode);
  const same = key ? index.byGtin.get(key) : undefined;
  return same ? { product: same, label: null } : null;
}
