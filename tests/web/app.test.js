import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createPosApp, PART_CONTRACT, PARTS } from '../../web/script/app.js';
import { browserPlatform } from '../../web/script/platform.js';
import { fakeDocument, fakePlatform } from './fakes.js';

const platform = () => fakePlatform({ indexedDB: null, document: fakeDocument() });

// The names a part's factory reads, writes or calls through `this`, from its
// source (whole-line comments left out).
function namesUsedThroughThis(factory) {
  const source = factory.toString().replace(/^\s*\/\/.*$/gm, '');
  return new Set([...source.matchAll(/\bthis\.([A-Za-z_$][\w$]*)/g)].map((match) => match[1]));
}

describe('the register component', () => {
  it('lists in the contract exactly the names each part uses of the others', () => {
    assert.deepEqual(Object.keys(PART_CONTRACT).sort(), Object.keys(PARTS).sort(), 'every part has a contract');
    for (const [name, factory] of Object.entries(PARTS)) {
      const own = new Set(Object.getOwnPropertyNames(factory(platform())));
      const foreign = [...namesUsedThroughThis(factory)].filter((used) => !own.has(used)).sort();
      const listed = [...PART_CONTRACT[name]].sort();
      assert.deepEqual(
        {
          missing: foreign.filter((used) => !listed.includes(used)),
          unused: listed.filter((n) => !foreign.includes(n)),
        },
        { missing: [], unused: [] },
        `the contract of ${name}`,
      );
    }
  });

  it('hands no part the whole component, so no use can hide from the contract', () => {
    for (const [name, factory] of Object.entries(PARTS)) {
      assert.doesNotMatch(factory.toString(), /[(,]\s*this\s*[,)]/, name);
    }
  });

  it('offers every field and operation its parts use of one another', () => {
    const app = createPosApp(platform());
    app.init();
    for (const [part, names] of Object.entries(PART_CONTRACT)) {
      for (const name of names) assert.ok(name in app, `${part} relies on ${name}`);
    }
  });
});
describe('the platform handed to the parts', () => {
  it('offers narrow capabilities, never the document, the navigator or the window', () => {
    const classes = new Set(['dark']);
    let focused = null;
    const win = {
      localStorage: {},
      navigator: { onLine: false, mediaDevices: null },
      document: {
        documentElement: { classList: { toggle: (name, on) => (on ? classes.add(name) : classes.delete(name)) } },
        getElementById: (id) => (id === 'barcode-input' ? { focus: () => (focused = id) } : null),
        addEventListener() {},
      },
      addEventListener() {},
      crypto: {},
    };
    const platform = browserPlatform(win);
    for (const name of ['document', 'navigator', 'window']) assert.equal(name in platform, false, name);
    assert.equal(Object.values(platform).includes(win.document), false);
    assert.equal(platform.isOnline(), false);
    platform.setRootClass('dark', false);
    platform.setRootClass('light', true);
    assert.deepEqual([...classes], ['light']);
    platform.focusElement('barcode-input');
    platform.focusElement('missing');
    assert.equal(focused, 'barcode-input');
  });
});
