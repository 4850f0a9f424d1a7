// The camera inside the shell, with WebKit's mock capture devices standing in
// for a real camera: the scanner panel's preview plays the stream through the
// engine's media pipeline, and the camera is let go on stop and when the page
// is hidden (the engine's pagehide event, as when the register is closed or
// navigated away from).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSession, waitFor } from './webdriver.js';

// The register component and its camera preview, as the page sees them.
const PAGE_HELPERS = `
  window.__scanner = () => document.querySelector('[x-data]')._x_dataStack[0];
  window.__camera = () => {
    const app = window.__scanner();
    const video = document.getElementById('pos-camera-preview');
    const stream = app.cameraStream;
    return {
      enabled: app.cameraScannerEnabled,
      scanning: app.isCameraScanning,
      status: app.cameraStatus,
      error: app.cameraError,
      detector: app.cameraDetector !== null,
      cameras: app.availableCameras.length,
      readyState: video.readyState,
      width: video.videoWidth,
      playing: !video.paused,
      attached: video.srcObject !== null,
      tracks: stream ? stream.getTracks().map((track) => track.readyState) : null,
    };
  };
  return true;`;

describe('the camera in the shell', () => {
  let root;
  let session;
  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'tarvik-camera-'));
    session = await startSession({
      args: ['--mock-capture-devices'],
      env: {
        XDG_DATA_HOME: join(root, 'data'),
        XDG_CACHE_HOME: join(root, 'cache'),
        MESA_SHADER_CACHE_DISABLE: 'true',
      },
    });
    await session.waitForPage();
    await session.execute(PAGE_HELPERS);
  });
  after(async () => {
    await session?.quit();
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  });

  const camera = () => session.execute('return window.__camera()');

  // Starts the camera from the scanner panel's button and waits for frames.
  async function startAndWaitForFrames() {
    await session.execute('window.__scanner().toggleCodeCamera(); return true;');
    return waitFor(
      async () => {
        const state = await camera();
        if (state.error) throw new Error(`camera failed: ${state.error}`);
        return state.readyState >= 2 && state.width > 0 && state.status.startsWith('Scanning for ') ? state : null;
      },
      { timeout: 20000, what: 'the preview to show frames' },
    );
  }

  // The engine's mock capture device blocks the web process for good when
  // its track is stopped within about the first second of its stream (seen
  // with WebKitGTK 2.50 on Debian 12; stopping later is fine). The tests let
  // the preview play for a second before they stop the camera; the wait can
  // go once the mock device survives an early stop.
  const settled = () =>
    waitFor(
      async () => (await session.execute("return document.getElementById('pos-camera-preview').currentTime")) >= 1,
      {
        what: 'a second of the preview',
      },
    );

  // Remembers the stream's tracks so their state can be read after the page let them go.
  const keepTracks = () =>
    session.execute('window.__tracks = window.__scanner().cameraStream.getTracks(); return true;');
  const keptTracks = () => session.execute('return window.__tracks.map((track) => track.readyState)');

  it('lists the mock cameras, plays one in the preview and loads the barcode detector', async () => {
    await waitFor(async () => (await camera()).cameras > 0, { what: 'the camera list' });
    const state = await startAndWaitForFrames();
    assert.equal(state.enabled, true);
    assert.equal(state.scanning, true);
    assert.equal(state.playing, true);
    assert.equal(state.status, 'Scanning for QR codes and barcodes...');
    assert.equal(
      state.detector,
      true,
      'a barcode detector reads with the camera (the embedded one where the engine has none)',
    );
    assert.deepEqual(state.tracks, ['live']);
  });

  it('lets the camera go when stopped', async () => {
    await settled();
    await keepTracks();
    await session.execute('window.__scanner().toggleCodeCamera(); return true;');
    const state = await camera();
    assert.deepEqual([state.enabled, state.scanning, state.attached, state.tracks], [false, false, false, null]);
    assert.equal(state.status, 'Camera scanner stopped.');
    assert.deepEqual(await keptTracks(), ['ended']);
  });

  it('lets the camera go when the page is hidden', async () => {
    await startAndWaitForFrames();
    await settled();
    await keepTracks();
    await session.execute("window.dispatchEvent(new PageTransitionEvent('pagehide')); return true;");
    const state = await camera();
    assert.deepEqual([state.enabled, state.scanning, state.attached], [false, false, false]);
    assert.deepEqual(await keptTracks(), ['ended']);
  });
});
