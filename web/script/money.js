// Money to the cent. Every figure of a sale is worked in whole cents, with
// one rounding rule: a product of an amount and a quantity, a percentage or
// a rate is rounded to the nearest cent, halves away from zero. A line's
// amount is rounded once; the subtotal is the sum of the rounded lines; the
// order discount and the tax are each rounded once; the total is the sum of
// those cents. The screen, the receipt, the printer and the sale record all
// take their figures from `saleFigures`, and the back office checks a sale
// with the same rule.

import { isMeasured, roundQuantity } from './units.js';

// A typed amount: absent, null, empty or not a number counts as 0.
export function amount(value) {
  const number = Number(value ?? 0);
  return Number.isFinite(number) ? number : 0;
}

// Rounds to a whole number, halves away from zero. Binary products such as
// 1.005 * 100 land a hair below the half they mean; fifteen significant
// digits are what a double holds exactly, so they are kept and the rest
// dropped before rounding.
export function roundHalfAway(value) {
  const number = Number(Number(value).toPrecision(15));
  if (!Number.isFinite(number)) return 0;
  return Math.sign(number) * Math.round(Math.abs(number)) + 0;
}

export function toCents(value) {
  return roundHalfAway(amount(value) * 100);
}

export function fromCents(cents) {
  return cents / 100;
}

// The order discount as a percentage from 0 to 100; anything else counts
// as the nearest bound, and what is not a number as 0.
export function discountPercent(value) {
  return Math.min(100, Math.max(0, amount(value)));
}

// Price times quantity, in cents. On a measured line the part that came
// from price labels costs the labels' own prices (`label_amount` for
// `label_quantity` of the quantity), so a label of 3.15 costs 3.15 whatever
// its quantity rounds to.
export function lineGrossCents(line) {
  // A unit price may hold fractions of a cent (per gram): rounded only
  // after it is multiplied.
  const price = amount(line?.sale_price);
  const quantity = amount(line?.quantity);
  if (!isMeasured(line)) return toCents(price * quantity);
  const labelled = Math.min(quantity, amount(line.label_quantity));
  const labelCents = labelled > 0 ? toCents(line.label_amount) : 0;
  return labelCents + toCents(price * roundQuantity(quantity - labelled));
}

// A line's amount before its discount.
export function lineGross(line) {
  return fromCents(lineGrossCents(line));
}

// A line's amount in cents: price times quantity, less the line's own
// discount, never below 0.
export function lineCents(line) {
  return Math.max(0, lineGrossCents(line) - toCents(line?.discount));
}

// What the line's discount takes off, in currency units (never more than the line).
export function lineDiscountTaken(line) {
  return fromCents(lineGrossCents(line) - lineCents(line));
}

// Adds amounts to the cent.
export function addMoney(...values) {
  return fromCents(values.reduce((sum, value) => sum + toCents(value), 0));
}

// A line's amount: the larger of 0 and price x quantity - discount.
export function lineAmount(line) {
  return fromCents(lineCents(line));
}

// The figures of a sale in cents and in currency units: subtotal (the sum
// of the line amounts), the order discount (a percentage of it), tax on
// what is left, and the total.
export function saleFigures(lines, orderDiscount, taxRate) {
  const subtotalCents = (lines ?? []).reduce((sum, line) => sum + lineCents(line), 0);
  const discountCents = roundHalfAway((subtotalCents * discountPercent(orderDiscount)) / 100);
  const taxCents = roundHalfAway((subtotalCents - discountCents) * amount(taxRate));
  const totalCents = subtotalCents - discountCents + taxCents;
  return {
    subtotal: fromCents(subtotalCents),
    discountTotal: fromCents(discountCents),
    taxTotal: fromCents(taxCents),
    total: fromCents(totalCents),
    cents: { subtotal: subtotalCents, discount: discountCents, tax: taxCents, total: totalCents },
  };
}

// The currency symbol directly followed by the amount with two decimals.
export function moneyText(currency, value) {
  return `${currency ?? ''}${amount(value).toFixed(2)}`;
}

// A rate as a percentage with at most two decimals and no trailing zeros:
// "7.5%" for 0.075, "0%" for 0.
export function percentText(rate) {
  return `${+(amount(rate) * 100).toFixed(2)}%`;
}

// The tax line's label, the same on screen, on paper and on the printer.
export function taxLabel(rate) {
  return `Tax (${percentText(rate)})`;
}

// The order discount line's label: "Discount (10%)".
export function orderDiscountLabel(percent) {
  return `Discount (${+discountPercent(percent).toFixed(2)}%)`;
}
