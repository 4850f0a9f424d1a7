// How the owner's page writes money, counts, days and times. Money follows
// the register's rules (web/script/money.js): the server's two-decimal
// figures are shown to the cent, never summed through floats here.
//
// Times come from the server as ISO 8601 with the server's local offset; they
// are shown as the server wrote them (the shop's clock), whatever zone the
// browser runs in.

import { amount, moneyText, toCents, fromCents } from '../../../web/script/money.js';

export { toCents, fromCents };

// "1234.50" (or "€1234.50" with a currency sign): the register's own way
// of writing an amount, so a figure reads the same here, on the register's
// screen and on its receipts.
export function money(value, currency = '') {
  return moneyText(currency, value);
}

export function count(value) {
  const number = Math.round(amount(value));
  return String(number).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// The change from before to now as "+12.5%" / "-3%"; "new" when before was
// nothing and now is something; "" when both are nothing.
export function change(now, before) {
  const a = toCents(now);
  const b = toCents(before);
  if (b === 0) return a === 0 ? '' : 'new';
  const percent = Math.round(((a - b) / Math.abs(b)) * 1000) / 10;
  return `${percent > 0 ? '+' : ''}${percent}%`;
}

const ISO = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?/;

// "2026-03-14 09:05" from "2026-03-14T09:05:33+01:00"; "" for nothing.
export function dateTime(iso) {
  const match = ISO.exec(iso ?? '');
  if (!match) return iso ? String(iso) : '';
  const [, y, m, d, hh, mm] = match;
  return hh === undefined ? `${y}-${m}-${d}` : `${y}-${m}-${d} ${hh}:${mm}`;
}

// "09:05" of an ISO time.
export function timeOfDay(iso) {
  const match = ISO.exec(iso ?? '');
  return match && match[4] !== undefined ? `${match[4]}:${match[5]}` : '';
}

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

// The weekday of a "YYYY-MM-DD" day (a calendar date: no zone involved).
export function weekday(day) {
  const match = ISO.exec(day ?? '');
  if (!match) return '';
  return WEEKDAYS[new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]))).getUTCDay()];
}

// "Sat 14 Mar" style label: weekday and day of a "YYYY-MM-DD" day.
export function dayLabel(day) {
  const match = ISO.exec(day ?? '');
  if (!match) return '';
  const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  return `${weekday(day).slice(0, 3)} ${Number(match[3])} ${months[Number(match[2]) - 1]}`;
}

// "YYYY-MM-DD" of the clock's local day (the browser's), for a form's
// default before the server has named its own day.
export function localDay(nowMs) {
  const date = new Date(nowMs);
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// "09:00–10:00" for an hour of the day.
export function hourRange(hour) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(hour)}:00–${pad((hour + 1) % 24)}:00`;
}

// Bytes as "1.2 MB".
export function bytes(value) {
  const n = Math.max(0, Number(value) || 0);
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

// A payment method's name as the screens show it.
export function paymentName(method) {
  const names = { cash: 'Cash', card: 'Card', qr: 'QR' };
  return names[method] ?? String(method ?? '');
}
