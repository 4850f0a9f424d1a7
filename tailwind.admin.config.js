/** @type {import('tailwindcss').Config} */

// The owner's page: Tailwind's own palette (its 700 shades and slate-900 on
// white pass WCAG AA contrast for body text) and the system's fonts, so no
// font is fetched from anywhere.
export default {
  content: ['./backoffice/page/index.html', './backoffice/page/script/**/*.js'],
  theme: {
    screens: {
      md: '768px',
      lg: '1024px',
      xl: '1280px',
    },
    extend: {},
  },
  plugins: [],
};
