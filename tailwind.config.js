/** @type {import('tailwindcss').Config} */
export default {
  content: ['./web/index.html', './web/script/**/*.js'],
  theme: {
    extend: {},
  },
  plugins: [],
};
