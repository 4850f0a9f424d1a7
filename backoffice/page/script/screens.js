// The page's screens and which one shows: hash routes ("#/sales"), the
// navigation's list, and a screen's enter/leave, so a screen loads when it
// comes into view and stops its timers when it goes.

// In the navigation's order. `owner: true` screens are for the owner role
// only (a manager neither sees nor reaches them).
export const SCREENS = [
  { name: 'dashboard', title: 'Dashboard' },
  { name: 'sales', title: 'Sales' },
  { name: 'reports', title: 'Reports' },
  { name: 'products', title: 'Products' },
  { name: 'stores', title: 'Stores' },
  { name: 'staff', title: 'Staff' },
  { name: 'terminals', title: 'Terminals' },
  { name: 'backup', title: 'Backup' },
  { name: 'users', title: 'Users', owner: true },
];

export const HOME = 'dashboard';

export function screensFor(role) {
  return SCREENS.filter((screen) => !screen.owner || role === 'owner');
}

// The screen a location hash names, for a user of role; the dashboard for
// anything else (an unknown name, or a screen the role may not see).
export function screenOf(hash, role) {
  const name = nameOf(hash);
  return screensFor(role).some((screen) => screen.name === name) ? name : HOME;
}

// The name part of a hash ("sales" of "#/sales?from=..."), as written.
export function nameOf(hash) {
  return String(hash ?? '')
    .replace(/^#\/?/, '')
    .split(/[/?]/)[0];
}

// The settings after "?" in a hash ("#/dashboard?date=2026-03-14").
export function hashParams(hash) {
  const text = String(hash ?? '');
  const mark = text.indexOf('?');
  return new URLSearchParams(mark >= 0 ? text.slice(mark + 1) : '');
}

export function hashOf(name) {
  return `#/${name}`;
}

// Which screen is current, and who wants to know. A handler registered for
// the current screen is entered at once.
export function createScreenSwitch() {
  let current = null;
  const handlers = new Map(); // name -> Set of { enter, leave }

  const each = (name, step) => {
    for (const handler of handlers.get(name) ?? []) handler[step]?.();
  };

  return {
    get current() {
      return current;
    },
    // null: no screen (signed out).
    show(name) {
      if (name === current) return;
      const previous = current;
      current = name;
      if (previous !== null) each(previous, 'leave');
      if (name !== null) each(name, 'enter');
    },
    on(name, handler) {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name).add(handler);
      if (current === name) handler.enter?.();
      return () => handlers.get(name).delete(handler);
    },
  };
}
