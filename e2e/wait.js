// Web-first waiting for browser tests: the screen updates asynchronously,
// so checks are retried until they pass or the time is up.
import assert from 'node:assert/strict';

export async function until(check, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > end) throw error;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

export const textOf = async (locator) => (await locator.innerText()).replace(/\s+/g, ' ').trim();
export const expectText = (locator, expected) => until(async () => assert.equal(await textOf(locator), expected));
