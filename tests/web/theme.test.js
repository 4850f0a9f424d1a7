import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import postcss from 'postcss';
import { THEME_COLOURS } from '../../tailwind.config.js';
import { buildThemeCss } from './theme-css.js';

// Opacity modifiers the screens use on theme colours.
const MODIFIERS = [10, 15, 20, 25, 30, 35, 40, 50, 60, 70, 90];

const FIXTURE = `
  <div class="p-4 px-3 border bg-pos-card text-pos-muted hover:text-pos-text focus:border-pos-accent
              sm:grid-cols-3 md:w-96 lg:grid-cols-5 border-l-pos-success from-pos-accent to-pos-accent2
              ring-pos-accent/50 placeholder-pos-muted bg-pos-surface/40 bg-pos-danger/15
              ${MODIFIERS.map((n) => `bg-pos-accent/${n}`).join(' ')}"></div>`;

// [r, g, b, a] of a CSS colour in hex, rgb() or rgba() form.
function parseColour(text) {
  const value = text.trim();
  const hex = /^#([0-9a-f]{3,8})$/i.exec(value);
  if (hex) {
    let digits = hex[1];
    if (digits.length <= 4) digits = [...digits].map((d) => d + d).join('');
    const bytes = digits.match(/../g).map((pair) => parseInt(pair, 16));
    return [bytes[0], bytes[1], bytes[2], bytes.length === 4 ? bytes[3] / 255 : 1];
  }
  const fn = /^rgba?\((.*)\)$/i.exec(value);
  assert.ok(fn, `not a colour: ${value}`);
  const parts = fn[1]
    .split(/[\s,/]+/)
    .filter(Boolean)
    .map(Number);
  return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
}

function assertColour(actual, expected, what) {
  const [r, g, b, a] = actual;
  assert.deepEqual([r, g, b], expected.slice(0, 3), `${what}: channels`);
  assert.ok(Math.abs(a - expected[3]) < 0.006, `${what}: alpha ${a}, expected ${expected[3]}`);
}

// Substitutes var(--x) references with the values of the given theme.
function resolve(value, vars) {
  let out = value;
  for (let i = 0; i < 5 && out.includes('var('); i++) {
    out = out.replace(/var\((--[\w-]+)\)/g, (_, name) => {
      assert.ok(vars.has(name), `undefined custom property ${name}`);
      return vars.get(name);
    });
  }
  return out;
}

describe('theme stylesheet', () => {
  let root;
  const themes = {};

  before(async () => {
    root = postcss.parse(await buildThemeCss(FIXTURE));
    const dark = new Map();
    const light = new Map();
    root.walkRules((rule) => {
      const target = rule.selector === ':root' ? dark : rule.selector === ':root.light' ? light : null;
      if (!target) return;
      rule.walkDecls(/^--pos-/, (decl) => target.set(decl.prop, decl.value));
    });
    themes.dark = dark;
    // The light rule only overrides; everything else falls through from :root.
    themes.light = new Map([...dark, ...light]);
  });

  function declaration(selector, prop) {
    let found;
    root.walkRules((rule) => {
      if (rule.selector === selector)
        rule.walkDecls(prop, (decl) => {
          found = decl.value;
        });
    });
    assert.ok(found !== undefined, `no ${prop} in ${selector}`);
    return found;
  }

  it('gives every theme colour the same colour in its defined form and in its channels, in both themes', () => {
    for (const [theme, vars] of Object.entries(themes)) {
      for (const name of THEME_COLOURS) {
        assert.ok(vars.has(`--pos-${name}`), `${theme}: --pos-${name} missing`);
        const defined = parseColour(vars.get(`--pos-${name}`));
        const channels = vars.get(`--pos-${name}-rgb`).split(/\s+/).map(Number);
        assert.deepEqual(channels, defined.slice(0, 3), `${theme} ${name}`);
      }
    }
  });

  it('resolves theme colour utilities, with and without opacity modifiers, to the active theme', () => {
    const cases = [
      // selector, property, dark, light
      ['.bg-pos-danger\\/15', 'background-color', [239, 68, 68, 0.15], [220, 38, 38, 0.15]],
      // The modifier replaces the surface's own alpha instead of multiplying it.
      ['.bg-pos-surface\\/40', 'background-color', [40, 40, 70, 0.4], [243, 244, 246, 0.4]],
      ['.bg-pos-card', 'background-color', [30, 30, 50, 0.65], [255, 255, 255, 0.85]],
      ['.text-pos-muted', 'color', [148, 163, 184, 1], [107, 114, 128, 1]],
      ['.hover\\:text-pos-text:hover', 'color', [226, 232, 240, 1], [31, 41, 55, 1]],
      ['.focus\\:border-pos-accent:focus', 'border-color', [0, 212, 255, 1], [8, 145, 178, 1]],
      ['.border-l-pos-success', 'border-left-color', [16, 185, 129, 1], [5, 150, 105, 1]],
      ['.ring-pos-accent\\/50', '--tw-ring-color', [0, 212, 255, 0.5], [8, 145, 178, 0.5]],
      ['.placeholder-pos-muted::placeholder', 'color', [148, 163, 184, 1], [107, 114, 128, 1]],
      ['.from-pos-accent', '--tw-gradient-from', [0, 212, 255, 1], [8, 145, 178, 1]],
      ['.to-pos-accent2', '--tw-gradient-to', [168, 85, 247, 1], [147, 51, 234, 1]],
      ...MODIFIERS.map((n) => [
        `.bg-pos-accent\\/${n}`,
        'background-color',
        [0, 212, 255, n / 100],
        [8, 145, 178, n / 100],
      ]),
    ];
    for (const [selector, prop, dark, light] of cases) {
      const value = declaration(selector, prop).replace(/\s+var\(--tw-gradient-\w+-position\)$/, '');
      assertColour(parseColour(resolve(value, themes.dark)), dark, `${selector} dark`);
      assertColour(parseColour(resolve(value, themes.light)), light, `${selector} light`);
    }
  });

  it('orders the reset, plain utilities, theme rules, state variants, then responsive variants', () => {
    // The web fonts come first and from the page's own packages, never from
    // another host.
    const imports = root.nodes.filter((node) => node.type !== 'comment');
    const fonts = imports.slice(0, 6);
    assert.ok(fonts.every((node) => node.type === 'atrule' && node.name === 'import'));
    assert.deepEqual(
      fonts.map((node) => node.params),
      [
        "'@fontsource/jetbrains-mono/400.css'",
        "'@fontsource/jetbrains-mono/600.css'",
        "'@fontsource/space-grotesk/400.css'",
        "'@fontsource/space-grotesk/500.css'",
        "'@fontsource/space-grotesk/600.css'",
        "'@fontsource/space-grotesk/700.css'",
      ],
    );
    root.walkAtRules('import', (rule) => assert.doesNotMatch(rule.params, /https?:/));

    const order = [];
    root.walk((node) => {
      if (node.type === 'rule') order.push(node.selector);
      if (node.type === 'atrule' && node.name === 'media') order.push(`@media ${node.params}`);
    });
    const at = (needle) => {
      const index = order.indexOf(needle);
      assert.ok(index >= 0, `${needle} not found`);
      return index;
    };
    const sequence = [
      at('*,\n::before,\n::after'), // reset
      at('.border'),
      at('.p-4'),
      at('.px-3'),
      at(':root'),
      at('.glass'),
      at('.input'),
      at('.hover\\:text-pos-text:hover'),
      at('.focus\\:border-pos-accent:focus'),
      at('@media (min-width: 640px)'),
      at('@media (min-width: 768px)'),
      at('@media (min-width: 1024px)'),
    ];
    assert.deepEqual(
      [...sequence].sort((a, b) => a - b),
      sequence,
      `rule order: ${sequence.join(', ')}`,
    );
    // Print rules sit with the theme rules, before the variants.
    assert.ok(at('@media print') < at('.hover\\:text-pos-text:hover'));
  });
});
