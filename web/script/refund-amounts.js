// What a refund pays back. Rounding each refund of a sale on its own can
// pay back a cent more than the sale took (three units at 3.33 with tax,
// returned one, then two). So every refund is worked as a difference: what
// the units returned so far, this refund's included, cost, less what the
// units returned before it cost, each by the one money rule of money.js.
// However a sale is returned, its refunds then add up to what it was paid,
// and never to more.
//
// The cost of part of a sale: each line's share of its own amount before
// and after its discount, in proportion to the quantity returned (in whole
// thousandths, so weighed goods return in part); the sale's order discount
// the same share of their sum as it was of the sale's subtotal; tax at the
// sale's rate on what is left. All of the sale costs what it was paid.

import { amount, roundHalfAway, toCents } from './money.js';
import { roundQuantity } from './units.js';

// A quantity in whole thousandths of its unit.
export function thousandths(quantity) {
  return Math.round(roundQuantity(amount(quantity)) * 1000);
}

// cents x part / whole to the nearest cent, halves away from zero, worked
// exactly (whole-number arithmetic, no binary fractions).
export function shareCents(cents, part, whole) {
  if (whole <= 0 || part <= 0) return 0;
  if (part >= whole) return cents;
  const numerator = BigInt(Math.abs(cents)) * BigInt(part);
  const divisor = BigInt(whole);
  const quotient = numerator / divisor;
  const rounded = 2n * (numerator % divisor) >= divisor ? quotient + 1n : quotient;
  return Math.sign(cents) * Number(rounded);
}

// A sale line's amount before its discount (its labels' amount when they
// priced it) and after it, in cents.
export function saleLineCents(line) {
  const gross =
    line?.amount !== undefined && line?.amount !== null
      ? toCents(line.amount)
      : toCents(amount(line?.price) * amount(line?.quantity));
  return { gross, net: Math.max(0, gross - toCents(line?.discount)) };
}

// What the sale's lines cost with `returned[i]` thousandths of line i
// returned: per line gross and net cents, the subtotal, order discount, tax
// and total in cents. `taxRate` is the rate the sale was taxed at, or null
// to take the sale's own tax in proportion (its rate is not known).
export function returnedCost(sale, returned, taxRate = null) {
  const products = sale?.products ?? [];
  const lines = products.map((line, index) => {
    const sold = thousandths(line.quantity);
    const part = Math.min(sold, Math.max(0, returned[index] ?? 0));
    const { gross, net } = saleLineCents(line);
    return { gross: shareCents(gross, part, sold), net: shareCents(net, part, sold), all: part >= sold };
  });
  const saleSubtotal = toCents(sale?.subtotal);
  const saleDiscount = toCents(sale?.discount_total);
  const saleTotal = toCents(sale?.total);
  if (lines.length > 0 && lines.every((line) => line.all)) {
    // The whole sale back: what it was paid, to the cent.
    return {
      lines,
      subtotal: saleSubtotal,
      discount: saleDiscount,
      tax: saleTotal - saleSubtotal + saleDiscount,
      total: saleTotal,
    };
  }
  const subtotal = lines.reduce((sum, line) => sum + line.net, 0);
  const discount = shareCents(saleDiscount, subtotal, saleSubtotal);
  const taxable = subtotal - discount;
  const tax =
    taxRate === null
      ? shareCents(saleTotal - saleSubtotal + saleDiscount, taxable, saleSubtotal - saleDiscount)
      : roundHalfAway(taxable * amount(taxRate));
  return { lines, subtotal, discount, tax, total: Math.min(saleTotal, taxable + tax) };
}

// The refund of `units[i]` thousandths of line i when `before[i]` were
// returned already: per line what it pays back before and after its
// discount, and the refund's subtotal, order discount and total, in cents.
export function refundCents(sale, before, units, taxRate = null) {
  const after = (sale?.products ?? []).map((_, index) => (before[index] ?? 0) + (units[index] ?? 0));
  const then = returnedCost(sale, before, taxRate);
  const now = returnedCost(sale, after, taxRate);
  return {
    lines: now.lines.map((line, index) => ({
      gross: line.gross - then.lines[index].gross,
      net: line.net - then.lines[index].net,
    })),
    subtotal: now.subtotal - then.subtotal,
    discount: now.discount - then.discount,
    total: now.total - then.total,
  };
}
