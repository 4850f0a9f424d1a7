// Checks the owner's forms make before they send, and the server's refusals
// put back beside the fields. The server's checks are the ones that count:
// these only spare a round trip for the mistakes it would refuse anyway.

// A 422 answer's problems as one text per field. The back office sends
// `errors` as a map of field -> [texts], or, for a file, as [{line, message}];
// a problem without a field of the form goes under "" (shown above the form).
export function fieldErrors(result, fields = []) {
  const out = {};
  const add = (field, text) => {
    const key = fields.includes(field) ? field : '';
    if (!text) return;
    out[key] = out[key] ? `${out[key]} ${text}` : String(text);
  };
  const errors = result?.errors;
  if (Array.isArray(errors)) {
    for (const problem of errors) {
      if (problem && typeof problem === 'object') {
        add(problem.field ?? '', problem.line ? `Line ${problem.line}: ${problem.message}` : problem.message);
      } else add('', problem);
    }
  } else if (errors && typeof errors === 'object') {
    for (const [field, texts] of Object.entries(errors)) {
      for (const text of Array.isArray(texts) ? texts : [texts]) add(field, text);
    }
  }
  if (Object.keys(out).length === 0 && result && !result.success)
    add('', result.message || 'The server refused the change.');
  return out;
}

export function blank(value) {
  return String(value ?? '').trim() === '';
}

const MONEY = /^\d{1,11}(\.\d{1,2})?$/;

// An amount as the owner types it: digits with at most two decimals (a
// decimal comma is read as a point). Gives the text to send, or null.
export function moneyText(value) {
  const text = String(value ?? '')
    .trim()
    .replace(',', '.');
  return MONEY.test(text) ? text : null;
}

export const UNITS = Object.freeze(['piece', 'kg', 'g', 'l', 'm']);

// Stock as the back office takes it: pieces are counted in whole numbers, a
// measured product has up to three decimals. Gives the text or null.
export function stockText(value, unit) {
  const text = String(value ?? '').trim();
  const measured = unit && unit !== 'piece';
  return (measured ? /^\d{1,12}(\.\d{1,3})?$/ : /^\d{1,15}$/).test(text) ? text : null;
}

// A tax rate typed as a percentage ("7.5") as the fraction the back office
// stores ("0.075"), moved by decimal digits rather than through a float
// division, so 7.5 never becomes 0.07500000000000001. Null when it is not a
// percentage from 0 up to (not including) 100.
export function percentToFraction(value) {
  const text = String(value ?? '')
    .trim()
    .replace(',', '.');
  const match = /^(\d{1,2})(?:\.(\d{1,6}))?$/.exec(text);
  if (!match) return null;
  const digits = (match[1].padStart(2, '0') + (match[2] ?? '')).replace(/0+$/, '');
  if (digits === '') return '0';
  return `0.${digits}`;
}

// The stored fraction (a number or a text) as the percentage the form shows.
export function fractionToPercent(value) {
  if (value === null || value === undefined || value === '') return '';
  const text = typeof value === 'number' ? String(value) : String(value).trim();
  const match = /^0?\.(\d+)$|^(0)$/.exec(text);
  if (!match) return text;
  if (match[2] === '0') return '0';
  const digits = match[1].padEnd(2, '0');
  const whole = String(Number(digits.slice(0, 2)));
  const rest = digits.slice(2).replace(/0+$/, '');
  return rest ? `${whole}.${rest}` : whole;
}

export function looksLikeEmail(value) {
  const text = String(value ?? '');
  const at = text.indexOf('@');
  return at > 0 && at < text.length - 1 && !/\s/.test(text);
}

// The PIN rules of the back office: four digits, not a run, not one digit
// repeated, not a pair repeated. Gives the reason a PIN is refused, or null.
export function pinProblem(pin) {
  if (!/^\d{4}$/.test(pin)) return 'The PIN must be 4 digits.';
  const steps = [1, 2, 3].map((i) => pin.charCodeAt(i) - pin.charCodeAt(i - 1));
  if (steps.every((step) => step === 0)) return 'That PIN repeats one digit, like 1111: choose another.';
  if (steps.every((step) => step === 1) || steps.every((step) => step === -1))
    return 'That PIN runs up or down, like 1234 or 9876: choose another.';
  if (pin.slice(0, 2) === pin.slice(2)) return 'That PIN repeats a pair of digits, like 1212: choose another.';
  return null;
}

// The problems of a PIN typed twice, by field ({} when it may be sent).
export function pinPairErrors(pin, again) {
  const problem = pinProblem(String(pin ?? ''));
  if (problem) return { pin: problem };
  if (pin !== again) return { pin_again: 'The two PINs differ.' };
  return {};
}
