// Builds the page stylesheet the way the page build does (the project's
// Tailwind config and web/style/main.css), but with the class list taken from
// a fixture instead of the page markup, so a test can ask for exactly the
// utilities it looks at.
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import postcss from 'postcss';
import tailwindcss from 'tailwindcss';
import autoprefixer from 'autoprefixer';
import config from '../../tailwind.config.js';

export const STYLESHEET = fileURLToPath(new URL('../../web/style/main.css', import.meta.url));

export async function buildThemeCss(fixtureHtml) {
  const source = await readFile(STYLESHEET, 'utf8');
  const result = await postcss([
    tailwindcss({ ...config, content: [{ raw: fixtureHtml, extension: 'html' }] }),
    autoprefixer(),
  ]).process(source, { from: STYLESHEET });
  return result.css;
}
