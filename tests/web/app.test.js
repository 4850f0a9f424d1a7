import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createPosApp, PART_CONTRACT } from '../../web/script/app.js';
import { browserPlatform } from '../../web/script/platform.js';
import { fakeDocument, fakePlatform } from './fakes.js';

describe('the register component', () => {
  it('offers every field and operation its parts call on one another', () => {
    const app = createPosApp(fakePlatform({ indexedDB: null, document: fakeDocument() }));
    app.init();
    for (const [part, names] of Object.entries(PART_CONTRACT)) {
      for (const name of names) {
        const value = name.split('.').reduce((holder, key) => holder?.[key], app);
        assert.notEqual(value, undefined, `${part} relies on ${name}`);
      }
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
