import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createPosApp, PART_CONTRACT } from '../../web/script/app.js';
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
