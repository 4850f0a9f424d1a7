import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { resultClient } from '../../backoffice/page/script/api-results.js';

class ApiError extends Error {
  constructor(status, message, body) {
    super(message);
    this.status = status;
    this.body = body;
  }
}

describe('result records from the owner page client', () => {
  it('turns answers into successes and refusals into failures with their problems', async () => {
    const calls = [];
    const api = {
      get: async (path) => (calls.push(['get', path]), { items: [1], total: 1 }),
      post: async () => null,
      put: async () => {
        throw new ApiError(422, 'The given data was invalid.', { errors: { name: ['missing'] } });
      },
      delete: async (path) => {
        calls.push(['delete', path]);
        throw new ApiError(0, 'The back office cannot be reached.', null);
      },
      upload: async (path, file, options) => (calls.push(['upload', path, options.type]), { job: 'j' }),
    };
    const client = resultClient(api);
    assert.deepEqual(await client.get('/products?q=a'), { success: true, status: 200, items: [1], total: 1 });
    assert.deepEqual(await client.post('/staff/1/unlock', {}), { success: true, status: 200 });
    assert.deepEqual(await client.put('/products/1', {}), {
      success: false,
      status: 422,
      message: 'The given data was invalid.',
      errors: { name: ['missing'] },
    });
    assert.deepEqual(await client.del('/terminals/2'), {
      success: false,
      status: 0,
      message: 'The back office cannot be reached.',
    });
    await client.upload('/products/import?dry_run=1', new Blob(['x']));
    assert.deepEqual(calls.at(-1), ['upload', '/products/import?dry_run=1', 'text/csv']);
  });

  it('lets a fault of the page itself through rather than calling it an answer', async () => {
    const client = resultClient({
      get: async () => {
        throw new TypeError('undefined is not a function');
      },
    });
    await assert.rejects(client.get('/stores'), TypeError);
  });
});
