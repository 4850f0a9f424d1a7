import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createPosApp, mergeParts, PART_CONTRACT, PARTS } from '../../web/script/app.js';
import { browserPlatform } from '../../web/script/platform.js';
import { fakeDocument, fakePlatform } from './fakes.js';

const platform = () => fakePlatform({ indexedDB: null, document: fakeDocument() });

// The names a part's factory reads, writes or calls through `this`, from its
// source (whole-line comments left out).
function namesUsedThroughThis(factory) {
  const source = factory.toString().replace(/^\s*\/\/.*$/gm, '');
  return new Set([...source.matchAll(/\bthis\.([A-Za-z_$][\w$]*)/g)].map((match) => match[1]));
}

// The parts each part uses: the owners of the names it uses but does not
// define. A name no part defines is listed under `unknown`.
function edgesOf(name, owners) {
  const factory = PARTS[name];
  const own = new Set(Object.getOwnPropertyNames(factory(platform())));
  const edges = new Set();
  const unknown = [];
  for (const used of namesUsedThroughThis(factory)) {
    if (own.has(used)) continue;
    const owner = owners.get(used);
    if (owner) edges.add(owner);
    else unknown.push(used);
  }
  return { edges: [...edges].sort(), unknown };
}

// A cycle of parts along `edges` (name -> names), as a list of names, or null.
function findCycle(edges) {
  const state = new Map();
  const path = [];
  const visit = (name) => {
    state.set(name, 'open');
    path.push(name);
    for (const next of edges[name] ?? []) {
      if (state.get(next) === 'open') return [...path.slice(path.indexOf(next)), next];
      if (!state.has(next)) {
        const found = visit(next);
        if (found) return found;
      }
    }
    path.pop();
    state.set(name, 'done');
    return null;
  };
  for (const name of Object.keys(edges)) {
    if (!state.has(name)) {
      const found = visit(name);
      if (found) return found;
    }
  }
  return null;
}

describe('the register component', () => {
  // Which part defines each name (the later part where two do, as merged).
  const owners = new Map();
  for (const [name, factory] of Object.entries(PARTS)) {
    for (const field of Object.getOwnPropertyNames(factory(platform()))) if (field !== 'start') owners.set(field, name);
  }

  it('lists in the contract exactly the parts each part uses, and nothing it cannot find', () => {
    assert.deepEqual(Object.keys(PART_CONTRACT).sort(), Object.keys(PARTS).sort(), 'every part has a contract');
    for (const name of Object.keys(PARTS)) {
      const { edges, unknown } = edgesOf(name, owners);
      assert.deepEqual(
        { edges, unknown },
        { edges: [...PART_CONTRACT[name]].sort(), unknown: [] },
        `the contract of ${name}`,
      );
    }
  });

  it('gives each name to one part only: merging would let a later part replace it unseen', () => {
    const defined = new Map();
    const twice = [];
    for (const [name, factory] of Object.entries(PARTS)) {
      for (const field of Object.getOwnPropertyNames(factory(platform()))) {
        if (field === 'start') continue;
        if (defined.has(field)) twice.push(`${field}: ${defined.get(field)} and ${name}`);
        defined.set(field, name);
      }
    }
    assert.deepEqual(twice, []);
  });

  it('finds no cycle between the parts, in the source or in the contract', () => {
    const derived = Object.fromEntries(Object.keys(PARTS).map((name) => [name, edgesOf(name, owners).edges]));
    assert.equal(findCycle(derived), null);
    assert.equal(findCycle(PART_CONTRACT), null);
    assert.deepEqual(findCycle({ a: ['b'], b: ['c'], c: ['a'] }), ['a', 'b', 'c', 'a'], 'the check sees a cycle');
  });

  it('hands no part the whole component, so no use can hide from the contract', () => {
    for (const [name, factory] of Object.entries(PARTS)) {
      assert.doesNotMatch(factory.toString(), /[(,]\s*this\s*[,)]/, name);
    }
  });

  it('starts each part once, in the order of the parts, on the component it is given', () => {
    const order = [];
    const part = (label) => ({
      label,
      start() {
        order.push([label, this.label, this === target]);
      },
    });
    const app = mergeParts(part('a'), { label: 'none' }, part('b'));
    const target = { __proto__: app };
    assert.equal('start' in app, false, 'no part start-up is left on the component');
    app.init.call(target);
    assert.deepEqual(order, [
      ['a', 'b', true],
      ['b', 'b', true],
    ]);
  });

  it('offers every field and operation its parts use of one another', () => {
    const app = createPosApp(platform());
    app.init();
    for (const name of Object.keys(PARTS)) {
      for (const used of namesUsedThroughThis(PARTS[name])) assert.ok(used in app, `${name} relies on ${used}`);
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
