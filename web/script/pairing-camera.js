// The pairing form's camera: opens the chosen camera in the form's preview
// ("device-register-preview"), looks for a QR code about three times a second
// and hands the first code it reads to the pairing request. The camera is
// released as soon as a code is read, when the preview cannot play, and when
// it is stopped.
//
// Platform: `mediaDevices` (getUserMedia), `document` (the preview element),
// `createCanvas()` and `decodeQr(rgba, width, height)` (returns { data } or
// nothing), and timers. The stream and the canvas stay out of the component,
// so the framework's reactive proxy never wraps them.

export const PREVIEW_ID = 'device-register-preview';
export const FRAME_PAUSE_MS = 300;
export const NO_FRAME_RETRY_MS = 250;
export const CAMERA_UNSUPPORTED = 'Camera access is not supported on this system.';
export const CAMERA_FAILED = 'Unable to open camera.';
export const SCANNING_FAILED = 'Scanning failed.';
export const REQUESTING = 'Requesting camera access...';
export const SCANNING = 'Scanning for QR codes...';
export const STOPPED = 'Camera scanner stopped.';

// A video element has its current frame from ready state 2 on.
const HAVE_CURRENT_DATA = 2;

function stopTracks(stream) {
  for (const track of stream?.getTracks?.() ?? []) {
    try {
      track.stop();
    } catch {
      // A track that cannot stop is already ended.
    }
  }
}

export function pairingCameraPart(platform) {
  let stream = null;
  let timer = null;
  let canvas = null;
  // Bumped on every start and stop, so a start still waiting for the camera
  // knows it was stopped meanwhile.
  let run = 0;

  const preview = () => platform.document?.getElementById?.(PREVIEW_ID) ?? null;

  function cancelFrame() {
    if (timer !== null) platform.clearTimeout(timer);
    timer = null;
  }

  function release() {
    cancelFrame();
    stopTracks(stream);
    stream = null;
    const video = preview();
    if (video) {
      try {
        video.pause?.();
      } catch {
        // Nothing playing.
      }
      video.srcObject = null;
    }
  }

  function decode(video) {
    const width = video.videoWidth;
    const height = video.videoHeight;
    if (!(width > 0 && height > 0) || typeof platform.decodeQr !== 'function') return null;
    canvas ??= platform.createCanvas();
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) return null;
    context.drawImage(video, 0, 0, width, height);
    const frame = context.getImageData(0, 0, width, height);
    const found = platform.decodeQr(frame.data, width, height);
    return typeof found?.data === 'string' ? found.data.trim() : null;
  }

  return {
    pairingCameraOn: false,
    pairingCameraStatus: '',
    pairingCameraError: '',

    togglePairingCamera() {
      if (this.pairingCameraOn) {
        this.stopPairingCamera();
        return undefined;
      }
      return this.startPairingCamera();
    },

    async startPairingCamera() {
      const media = platform.mediaDevices;
      if (typeof media?.getUserMedia !== 'function') {
        this.pairingCameraOn = false;
        this.pairingCameraStatus = '';
        this.pairingCameraError = CAMERA_UNSUPPORTED;
        this.showToast('error', 'Camera Not Available', 'Check camera permissions or type the pairing code.');
        return;
      }
      const mine = ++run;
      this.pairingCameraError = '';
      this.pairingCameraStatus = REQUESTING;
      this.pairingCameraOn = true;
      const chosen = this.selectedCamera;
      const video = chosen && chosen !== 'default' ? { deviceId: { exact: chosen } } : { facingMode: 'environment' };
      try {
        const opened = await media.getUserMedia({ audio: false, video });
        if (mine !== run) {
          stopTracks(opened);
          return;
        }
        stream = opened;
        const element = preview();
        if (element) {
          element.srcObject = stream;
          await element.play();
        }
        if (mine !== run) return;
        this.pairingCameraStatus = SCANNING;
        timer = platform.setTimeout(() => this.readPairingFrame(), 0);
      } catch (error) {
        if (mine !== run) return;
        // Whatever failed, the camera is released at once: its light goes off.
        run += 1;
        release();
        this.pairingCameraOn = false;
        this.pairingCameraStatus = '';
        this.pairingCameraError = error?.message || CAMERA_FAILED;
        this.showToast('error', 'Camera Unavailable', this.pairingCameraError);
      }
    },

    stopPairingCamera() {
      run += 1;
      release();
      this.pairingCameraOn = false;
      this.pairingCameraStatus = STOPPED;
    },

    // One look at the preview; the next one is scheduled only when this one
    // is done.
    readPairingFrame() {
      timer = null;
      if (!this.pairingCameraOn || !stream) return;
      const video = preview();
      if (!video || video.readyState < HAVE_CURRENT_DATA) {
        timer = platform.setTimeout(() => this.readPairingFrame(), NO_FRAME_RETRY_MS);
        return;
      }
      let text = null;
      try {
        text = decode(video);
      } catch (error) {
        this.pairingCameraError = error?.message || SCANNING_FAILED;
      }
      if (text) {
        this.stopPairingCamera();
        this.pairingCameraStatus = `✓ QR Code: ${text}`;
        this.playSound('success');
        this.request_actication(this.pairingCodeRecord(text));
        return;
      }
      timer = platform.setTimeout(() => this.readPairingFrame(), FRAME_PAUSE_MS);
    },
  };
}
