// A keyboard-like code reader for Chromium pages: types a code as trusted
// key presses a few milliseconds apart, then Enter. The gaps are set on the
// events' own time stamps (as a reader's keys carry the time they arrived),
// so the test's round trips to the browser do not stretch them.
export async function typeAsReader(page, text, { gapMs = 3 } = {}) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const start = Date.now() / 1000;
    const keys = [...text].map((key) => ({ key, text: key }));
    keys.push({ key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' });
    for (const [i, { text: typed, ...key }] of keys.entries()) {
      const timestamp = start + (i * gapMs) / 1000;
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...key, text: typed, timestamp });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key, timestamp: timestamp + 0.001 });
    }
  } finally {
    await cdp.detach().catch(() => {});
  }
}
