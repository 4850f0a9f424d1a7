import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fakeDocument } from './fakes.js';
import { tones } from './register-fixture.js';
import { makeTerminal, response, settle } from './sign-in-fixture.js';

// A camera whose preview plays (or refuses to), and a QR decoder that reads
// `reads` one frame after another (null: nothing on that frame).
function fakeCamera({ playError = null, reads = [], readyState = 4 } = {}) {
  const opened = [];
  const streams = [];
  const video = {
    readyState,
    videoWidth: 640,
    videoHeight: 480,
    srcObject: null,
    paused: false,
    async play() {
      if (playError) throw playError;
    },
    pause() {
      this.paused = true;
    },
  };
  const decoded = [];
  const platform = {
    mediaDevices: {
      async getUserMedia(constraints) {
        opened.push(constraints);
        const track = { stopped: false, stop() { this.stopped = true; } };
        const stream = { track, getTracks: () => [track] };
        streams.push(stream);
        return stream;
      },
    },
    document: fakeDocument({ 'device-register-preview': video }),
    createCanvas: () => ({
      width: 0,
      height: 0,
      getContext: () => ({
        drawImage() {},
        getImageData: (x, y, width, height) => ({ data: new Uint8ClampedArray(width * height * 4) }),
      }),
    }),
    decodeQr: (rgba, width, height) => {
      decoded.push([rgba.length, width, height]);
      const text = reads.shift();
      return text ? { data: text } : null;
    },
  };
  const live = () => streams.filter((stream) => !stream.track.stopped).length;
  return { platform, video, opened, streams, decoded, live };
}

const pairing = { 'POST /auth/register-device': () => response(200, { success: true, key: 'new-key' }) };

describe('pairing camera', () => {
  it('reads the pairing QR code, releases the camera and pairs with the code read', async () => {
    const camera = fakeCamera({ reads: [null, '  ABCD-EF12 '] });
    const { app, platform, fetch } = makeTerminal({ platform: camera.platform, routes: pairing });
    app.init_register_device();
    platform.timers.advance(1000);
    assert.equal(app.pairingCameraOn, true);
    assert.equal(app.pairingCameraStatus, 'Requesting camera access...');
    await settle();
    assert.deepEqual(camera.opened, [{ audio: false, video: { facingMode: 'environment' } }]);
    assert.equal(camera.video.srcObject, camera.streams[0]);
    assert.equal(app.pairingCameraStatus, 'Scanning for QR codes...');

    platform.timers.advance(0);
    assert.deepEqual(camera.decoded, [[640 * 480 * 4, 640, 480]]);
    assert.equal(camera.live(), 1, 'nothing read yet');
    platform.timers.advance(300);
    await settle();
    assert.equal(camera.live(), 0);
    assert.equal(camera.video.srcObject, null);
    assert.equal(app.pairingCameraOn, false);
    assert.equal(fetch.calls[0].body.code.raw, 'ABCD-EF12');
    assert.equal(app.authStore.terminal_token, 'new-key');
    assert.deepEqual(tones(platform), ['success']);
    platform.timers.advance(1000);
    assert.equal(camera.decoded.length, 2, 'the frame loop has stopped');
  });

  it('opens the chosen camera and waits for a frame before decoding', async () => {
    const camera = fakeCamera({ readyState: 1 });
    const { app, platform } = makeTerminal({ platform: camera.platform });
    app.selectedCamera = 'cam-2';
    await app.startPairingCamera();
    assert.deepEqual(camera.opened[0].video, { deviceId: { exact: 'cam-2' } });
    platform.timers.advance(0);
    platform.timers.advance(250);
    assert.deepEqual(camera.decoded, []);
    camera.video.readyState = 2;
    platform.timers.advance(250);
    assert.equal(camera.decoded.length, 1);
  });

  it('releases the camera at once when the preview refuses to play', async () => {
    const camera = fakeCamera({ playError: new Error('The play() request was refused.') });
    const { app, platform } = makeTerminal({ platform: camera.platform });
    await app.startPairingCamera();
    assert.equal(camera.live(), 0);
    assert.equal(camera.video.srcObject, null);
    assert.deepEqual([app.pairingCameraOn, app.pairingCameraStatus, app.pairingCameraError],
      [false, '', 'The play() request was refused.']);
    assert.deepEqual(app.toasts.map((t) => [t.type, t.title, t.message]),
      [['error', 'Camera Unavailable', 'The play() request was refused.']]);
    platform.timers.advance(1000);
    assert.deepEqual(camera.decoded, [], 'no frame loop');
  });

  it('a press while the camera runs stops it; a stop while the camera opens releases it when it arrives', async () => {
    const camera = fakeCamera();
    const { app, platform } = makeTerminal({ platform: camera.platform });
    await app.togglePairingCamera();
    app.togglePairingCamera();
    assert.deepEqual([app.pairingCameraOn, app.pairingCameraStatus, camera.live()], [false, 'Camera scanner stopped.', 0]);
    platform.timers.advance(1000);
    assert.deepEqual(camera.decoded, [], 'no frame loop');

    const starting = app.startPairingCamera();
    app.stopPairingCamera();
    await starting;
    assert.equal(camera.streams.length, 2);
    assert.equal(camera.live(), 0);
    assert.equal(app.pairingCameraOn, false);
  });

  it('says so when the web view offers no camera', async () => {
    const { app } = makeTerminal({ platform: { mediaDevices: null } });
    await app.startPairingCamera();
    assert.equal(app.pairingCameraOn, false);
    assert.equal(app.pairingCameraError, 'Camera access is not supported on this system.');
    assert.deepEqual(app.toasts.map((t) => t.title), ['Camera Not Available']);
  });

  it('a typed code accepted while the camera runs turns the camera off', async () => {
    const camera = fakeCamera();
    const { app } = makeTerminal({ platform: camera.platform, routes: pairing });
    await app.startPairingCamera();
    app.pairingCodeText = 'ABCD-EF12';
    await app.init_register_device();
    assert.equal(app.authStore.terminal_token, 'new-key');
    assert.equal(camera.live(), 0);
    assert.equal(app.pairingCameraOn, false);
  });
});
