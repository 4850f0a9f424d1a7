// Both pages run the binding framework's CSP build, which reads the markup's
// expressions with its own small parser instead of compiling them: an arrow
// function, an `if`, a statement list, `?.` or `??` in the markup would only
// show as a console error once that element is drawn. Every expression of
// both pages is read here with that same parser.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

// The parser is not exported from the package: its section of the built
// module is taken as it is.
async function loadParser() {
  const source = await readFile(require.resolve('@alpinejs/csp/dist/module.esm.js'), 'utf8');
  const start = source.indexOf('// packages/csp/src/parser.js');
  const end = source.indexOf('// packages/csp/src/', start + 1);
  assert.ok(start >= 0 && end > start, "the package's parser section");
  const module = `${source.slice(start, end)}\nexport { Tokenizer, Parser };`;
  const { Tokenizer, Parser } = await import(`data:text/javascript,${encodeURIComponent(module)}`);
  return (expression) => new Parser(new Tokenizer(expression).tokenize()).parse();
}

const ENTITIES = { '&quot;': '"', '&#39;': "'", '&lt;': '<', '&gt;': '>', '&amp;': '&' };

// The framework's attributes and the expression each holds, by line.
function markupExpressions(html) {
  const attribute = /\s((?:x-[a-z-]+|@[a-z.:-]+|:[a-z-]+)(?:\.[\w-]+)*)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
  const found = [];
  for (const match of html.matchAll(attribute)) {
    const name = match[1];
    // Attributes that hold no expression.
    if (/^x-(ref|cloak|transition|ignore|teleport)\b/.test(name)) continue;
    let expression = (match[2] ?? match[3]).replace(/&(quot|#39|lt|gt|amp);/g, (entity) => ENTITIES[entity]);
    // "item in list": the list is the expression.
    if (name === 'x-for') expression = expression.replace(/^[\s\S]*?\s(?:in|of)\s/, '');
    if (expression.trim() === '') continue;
    found.push({ line: html.slice(0, match.index).split('\n').length, name, expression });
  }
  return found;
}

describe('markup expressions', () => {
  it('finds the expressions of an attribute list, and leaves out those that hold none', () => {
    const found = markupExpressions(
      '<div x-data="posApp" x-ref="grid" @click="pick(item)" :class="{ on: open }">\n' +
        '<template x-for="(line, index) in cart"></template><p x-text="a &amp;&amp; b" x-cloak></p>',
    );
    assert.deepEqual(
      found.map(({ line, name, expression }) => [line, name, expression]),
      [
        [1, 'x-data', 'posApp'],
        [1, '@click', 'pick(item)'],
        [1, ':class', '{ on: open }'],
        [2, 'x-for', 'cart'],
        [2, 'x-text', 'a && b'],
      ],
    );
  });

  it('reads every expression of both pages with the CSP build', async () => {
    const parse = await loadParser();
    assert.throws(() => parse('items.map((item) => item.id)'), 'the parser refuses what it cannot read');
    assert.throws(() => parse('open = false; close()'));
    for (const page of ['web/index.html', 'backoffice/page/index.html']) {
      const html = await readFile(new URL(`../../${page}`, import.meta.url), 'utf8');
      const expressions = markupExpressions(html);
      assert.ok(expressions.length > 100, `${page} has its expressions`);
      const refused = [];
      for (const { line, name, expression } of expressions) {
        try {
          parse(expression);
        } catch (error) {
          refused.push(`${page}:${line} ${name}="${expression}": ${error.message}`);
        }
      }
      assert.deepEqual(refused, [], page);
    }
  });
});
