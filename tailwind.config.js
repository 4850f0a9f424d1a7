/** @type {import('tailwindcss').Config} */

// The theme colours live in custom properties on the root element
// (web/style/main.css), so a theme switch is only a class change there.
// Each colour has two forms: --pos-<name> holds the colour as the theme
// defines it (card and surface are translucent), --pos-<name>-rgb holds its
// red, green and blue channels. Without an opacity modifier a utility uses
// the colour as defined; with one ("bg-pos-danger/15") the channels take the
// modifier's opacity, which replaces the colour's own alpha.
export const THEME_COLOURS = [
  'bg',
  'card',
  'surface',
  'accent',
  'accent2',
  'success',
  'danger',
  'warning',
  'text',
  'muted',
];

// The framework calls a colour function with { opacityValue } for a modifier
// (or a transparent gradient stop), and with { opacityVariable, opacityValue }
// or nothing at all for the plain utility.
export function themeColour(name) {
  return ({ opacityValue, opacityVariable } = {}) =>
    opacityValue === undefined || opacityVariable !== undefined
      ? `var(--pos-${name})`
      : `rgb(var(--pos-${name}-rgb) / ${opacityValue})`;
}

export default {
  content: ['./web/index.html', './web/script/**/*.js'],
  theme: {
    screens: {
      sm: '640px',
      md: '768px',
      lg: '1024px',
    },
    extend: {
      colors: Object.fromEntries(THEME_COLOURS.map((name) => [`pos-${name}`, themeColour(name)])),
      fontFamily: {
        sans: ['"Space Grotesk"', 'sans-serif'],
        mono: ['"JetBrains Mono"', 'monospace'],
      },
    },
  },
  plugins: [],
};
