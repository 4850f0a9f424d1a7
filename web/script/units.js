// Units of sale. A product is sold by the piece unless its `unit` says
// otherwise: then it is measured (weighed, or poured, or cut) and its
// quantities have up to three decimals. Quantities are kept as numbers
// rounded to the thousandth, so adding and taking off stock never drifts.

export const PIECE = 'piece';
export const MEASURED_UNITS = Object.freeze(['kg', 'g', 'l', 'm']);
// A measured quantity has at most this many decimals.
export const QUANTITY_DECIMALS = 3;
// Kilograms per unit, for the units a weight can be put in.
const PER_KILOGRAM = Object.freeze({ kg: 1, g: 1000 });

export function unitOf(product) {
  const unit = product?.unit;
  return MEASURED_UNITS.includes(unit) ? unit : PIECE;
}

export function isMeasured(product) {
  return unitOf(product) !== PIECE;
}

// Whether a weight (a scale's, or a label's) can be sold in the product's unit.
export function takesWeight(product) {
  return Object.hasOwn(PER_KILOGRAM, unitOf(product));
}

// A weight in kilograms as a quantity of the product's unit.
export function weightQuantity(product, kilograms) {
  return roundQuantity(kilograms * (PER_KILOGRAM[unitOf(product)] ?? 1));
}

// A tiny nudge away from zero before rounding, so a product such as
// 4.2 x 0.75 = 3.1500000000000004 or 1.005 (stored as 1.00499...) rounds
// the way the decimal figures do.
function roundTo(value, places) {
  const factor = 10 ** places;
  const scaled = value * factor;
  return Math.round(scaled + Math.sign(scaled) * 1e-7) / factor;
}

export function roundQuantity(value) {
  return roundTo(Number(value), QUANTITY_DECIMALS);
}

export function roundCents(value) {
  return roundTo(Number(value), 2);
}

// A quantity typed by the cashier: a positive number with at most three
// decimals ("0.75", "0,75", "1.250"); null for anything else. A piece
// product takes whole numbers only.
export function parseQuantity(text, product) {
  const value = String(text ?? '')
    .trim()
    .replace(',', '.');
  const measured = isMeasured(product);
  const pattern = measured ? /^(?:[0-9]+(?:\.[0-9]{0,3})?|\.[0-9]{1,3})$/ : /^[0-9]+$/;
  if (!pattern.test(value)) return null;
  const quantity = Number(value);
  return quantity > 0 && quantity <= 100000 ? quantity : null;
}

// "0.750 kg" for a measured quantity, the plain number for pieces.
export function quantityText(product, quantity) {
  const number = Number(quantity);
  if (!isMeasured(product)) return String(Number.isFinite(number) ? number : 0);
  return `${(Number.isFinite(number) ? number : 0).toFixed(QUANTITY_DECIMALS)} ${unitOf(product)}`;
}

// The price as a tile shows it: "₦4.20 / kg" for a measured product; a
// piece's price as the number prints.
export function tilePriceText(product, currency) {
  const price = Number(product?.sale_price);
  if (!isMeasured(product)) return `${currency ?? ''}${product?.sale_price ?? ''}`;
  return `${currency ?? ''}${(Number.isFinite(price) ? price : 0).toFixed(2)} / ${unitOf(product)}`;
}
