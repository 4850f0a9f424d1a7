// The camera reader: the camera list, opening and closing the camera, and
// the frame loop that reads codes with the engine's barcode detector and the
// QR decoder. Whoever starts the camera hands in `onCode`, which gets every
// code read: the code lookup (scanner.js) in main mode, the pairing request
// (sign-in.js) in registration mode, the sale lookup (returns.js) in returns
// mode. Where the camera reads is its `place`: false for main mode, true for
// registration (kept so for the callers that pass a flag), RETURNS_PLACE for
// the returns dialog. In main mode the camera opens again by
// itself a second after a code, for the next one; that pending restart is
// cancelled by any stop, a new start, a change of mode, the page being hidden
// and a register that is no longer signed in.
//
// The camera takes its platform from `platform.camera`:
//   mediaDevices     the engine's media devices (listing, opening a stream),
//                    or null when the engine has none
//   preview(id)      the video element with that id, or null
//   createCanvas(w, h)  a 2D canvas of that size
//   decodeQr(rgba, width, height)  the QR decoder: null or { data }
//   barcodeDetector()   resolves to a detector class (the engine's own, or
//                    one loaded on demand), or null
//   onPageHide(fn)   calls fn when the page is hidden or left

import { markRaw } from './catalogue.js';
import { extractCodeFromUrl } from './scan-codes.js';

export const PREVIEW_ID = 'pos-camera-preview';
export const REGISTRATION_PREVIEW_ID = 'device-register-preview';
export const RETURNS_PREVIEW_ID = 'returns-camera-preview';
export const RETURNS_PLACE = 'returns';
export const DETECTOR_FORMATS = Object.freeze(['qr_code', 'code_128', 'code_39', 'ean_13', 'ean_8', 'upc_a', 'upc_e']);
// GS1 DataBar, on weighed goods' labels: read where the detector knows it
// (the embedded one does; the standard list of formats lacks it).
export const OPTIONAL_FORMATS = Object.freeze(['databar', 'databar_expanded']);

// The formats to ask a detector class for: the standard ones, and those of
// OPTIONAL_FORMATS it says it supports.
export async function detectorFormats(Detector) {
  let supported = [];
  try {
    supported = typeof Detector.getSupportedFormats === 'function' ? await Detector.getSupportedFormats() : [];
  } catch {
    supported = [];
  }
  const extra = OPTIONAL_FORMATS.filter((format) => Array.isArray(supported) && supported.includes(format));
  return [...DETECTOR_FORMATS, ...extra];
}
export const FRAME_RETRY_MS = 250;
export const FRAME_PAUSE_MS = 300;
export const CAMERA_RESTART_MS = 1000;
// HTMLMediaElement.HAVE_CURRENT_DATA: the current frame can be drawn.
const HAVE_CURRENT_DATA = 2;

const NO_CAMERA_TEXT = 'Camera access is not supported on this system.';
const OPEN_FAILED_TEXT = 'Unable to open camera.';
const SCAN_FAILED_TEXT = 'Scanning failed.';
const STOPPED_TEXT = 'Camera scanner stopped.';
const MODE_TEXT = { both: 'QR codes and barcodes', qrcode: 'QR codes', barcode: 'barcodes' };

function releaseStream(stream) {
  try {
    for (const track of stream?.getTracks?.() ?? []) track.stop();
  } catch {
    // A stream that cannot list its tracks holds nothing to release.
  }
}

function detachPreview(preview) {
  if (!preview) return;
  try {
    preview.pause?.();
  } catch {
    // Pausing a preview that never played is harmless to skip.
  }
  preview.srcObject = null;
}

function failureText(error, fallback) {
  const message = typeof error?.message === 'string' ? error.message.trim() : '';
  return message || fallback;
}

export function cameraPart(platform) {
  const camera = platform.camera ?? {};
  // Each start and stop of the camera begins a new run; a start that
  // resumes after a wait finds out this way that it was overtaken.
  let run = 0;
  // The mode of the camera's latest start, where its codes go, and a
  // pending restart.
  let runMode = false;
  let codeHandler = null;
  let restart = null;
  const cancelRestart = () => {
    if (restart !== null) platform.clearTimeout(restart);
    restart = null;
  };

  const previewId = (place) =>
    place === RETURNS_PLACE ? RETURNS_PREVIEW_ID : place ? REGISTRATION_PREVIEW_ID : PREVIEW_ID;
  const previewOf = (place) => camera.preview?.(previewId(place)) ?? null;
  const usesDetector = (mode) => mode === 'barcode' || mode === 'both';
  const usesDecoder = (mode) => mode === 'qrcode' || mode === 'both';

  return {
    scannerMode: 'both',
    isCameraScanning: false,
    cameraScannerEnabled: false,
    cameraStatus: '',
    cameraError: '',
    cameraStream: null,
    cameraDetector: null,
    availableCameras: [],
    selectedCamera: null,
    // The place of the camera's latest start (see above), for the markup.
    cameraPlace: false,

    // The camera list (not awaited: the page does not wait for it), and the
    // camera let go when the page hides.
    start() {
      this.watchCameraPageHide();
      try {
        Promise.resolve(this.enumerate_cameras()).catch(() => {});
      } catch {
        // No camera list; scanning by reader still works.
      }
    },

    cameraLabel(device) {
      return device.label || `Camera: ${String(device.id).slice(0, 8)}`;
    },

    async enumerate_cameras() {
      const media = camera.mediaDevices;
      const useDefault = () => {
        this.availableCameras = [{ id: 'default', label: 'Default Camera' }];
        this.selectedCamera = 'default';
      };
      if (typeof media?.enumerateDevices !== 'function') {
        useDefault();
        return;
      }
      try {
        const devices = await media.enumerateDevices();
        const videos = (Array.isArray(devices) ? devices : []).filter((device) => device?.kind === 'videoinput');
        if (videos.length === 0) return;
        this.availableCameras = videos.map((device, index) => ({
          id: device.deviceId,
          label: device.label || `Camera ${index + 1}`,
        }));
        this.selectedCamera = videos[0].deviceId;
      } catch {
        useDefault();
      }
    },

    // Whether the camera runs for this place: the register's scanner panel
    // (false), the pairing form (true) or the returns dialog. Each place's
    // Start/Stop and preview follow only its own camera.
    cameraLiveAt(place) {
      return this.cameraScannerEnabled && this.cameraPlace === place;
    },

    toggleCameraScanner(place = false, onCode = null) {
      if (this.isCameraScanning) this.stopCameraScan(place);
      else return this.startCameraScan(place, onCode);
    },

    // `onCode(code)` gets each code the camera reads (a ScannedCode).
    async startCameraScan(place = false, onCode = null) {
      cancelRestart();
      if (this.isCameraScanning) {
        this.stopCameraScan(place);
        return;
      }
      codeHandler = typeof onCode === 'function' ? onCode : null;
      const media = camera.mediaDevices;
      if (typeof media?.getUserMedia !== 'function') {
        this.cameraScannerEnabled = false;
        this.cameraError = NO_CAMERA_TEXT;
        this.cameraStatus = '';
        const fallback =
          place === RETURNS_PLACE
            ? 'type the receipt number'
            : place
              ? 'type the pairing code'
              : 'use manual barcode entry';
        this.showToast('error', 'Camera Not Available', `Check camera permissions or ${fallback}.`);
        return;
      }
      const mine = ++run;
      runMode = place;
      this.cameraPlace = place;
      this.cameraError = '';
      this.cameraStatus = 'Requesting camera access...';
      this.isCameraScanning = true;
      this.cameraScannerEnabled = true;

      let stream = null;
      let preview = null;
      let playing = false;
      try {
        const chosen = this.selectedCamera;
        const video = chosen && chosen !== 'default' ? { deviceId: { exact: chosen } } : { facingMode: 'environment' };
        stream = await media.getUserMedia({ video, audio: false });
        if (mine !== run) {
          // Stopped (or restarted) while the camera was opening.
          releaseStream(stream);
          return;
        }
        this.cameraStream = stream;
        preview = previewOf(place);
        if (preview) {
          preview.srcObject = stream;
          await preview.play();
        }
        playing = true;
        if (mine !== run) return;
        const mode = this.scannerMode;
        if (usesDetector(mode)) {
          let Detector = null;
          try {
            Detector = await camera.barcodeDetector?.();
          } catch {
            Detector = null;
          }
          if (mine !== run) return;
          if (typeof Detector === 'function') {
            const formats = await detectorFormats(Detector);
            if (mine !== run) return;
            try {
              // Kept out of the framework's proxies: the loaded detector keeps
              // its state in private fields keyed by the instance itself.
              this.cameraDetector = markRaw(new Detector({ formats }));
            } catch {
              this.cameraDetector = null;
            }
          }
        }
        this.cameraStatus = `Scanning for ${MODE_TEXT[mode] ?? MODE_TEXT.both}...`;
        this.scanCameraFrame(place);
      } catch (error) {
        if (mine !== run) {
          releaseStream(stream);
          return;
        }
        run += 1;
        // Whatever failed, the camera is released at once: its light goes
        // off and the next start opens it afresh.
        releaseStream(stream);
        if (stream) detachPreview(preview);
        const message = failureText(error, OPEN_FAILED_TEXT);
        this.cameraStream = null;
        this.cameraDetector = null;
        this.isCameraScanning = false;
        this.cameraScannerEnabled = false;
        this.cameraError =
          stream && !playing ? `The camera preview would not play (${message}); the camera was turned off.` : message;
        this.cameraStatus = '';
        this.showToast('error', 'Camera Unavailable', this.cameraError);
      }
    },

    async scanCameraFrame(place = false) {
      if (!this.isCameraScanning) return;
      const next = (ms) => platform.setTimeout(() => this.scanCameraFrame(place), ms);
      try {
        const preview = previewOf(place);
        if (!preview || !(preview.readyState >= HAVE_CURRENT_DATA)) {
          next(FRAME_RETRY_MS);
          return;
        }
        const mode = this.scannerMode;
        const detector = this.cameraDetector;
        if (detector && usesDetector(mode)) {
          try {
            const results = await detector.detect(preview);
            if (!this.isCameraScanning) return;
            const first = Array.isArray(results) ? results[0] : undefined;
            if (first && first.rawValue) {
              const code = extractCodeFromUrl(String(first.rawValue).trim());
              if (code) {
                this.cameraStatus = `✓ ${first.format}: ${code.raw}`;
                // Stopped first: the restart handling the code arms is not
                // cancelled by this stop.
                this.stopCameraScan(place);
                this.handleCameraCode(code, place);
                this.playSound('success');
                return;
              }
            }
          } catch {
            // A frame the detector cannot read; the QR decoder may.
          }
        }
        if (typeof camera.decodeQr === 'function' && usesDecoder(mode)) {
          const found = this.decodeFrame(preview);
          if (found) {
            this.cameraStatus = `✓ QR Code: ${found.raw}`;
            this.handleCameraCode(found, place);
            this.playSound('success');
            return;
          }
        }
      } catch (error) {
        this.cameraError = failureText(error, SCAN_FAILED_TEXT);
      }
      next(FRAME_PAUSE_MS);
    },

    // The current frame through the QR decoder: a ScannedCode, or null.
    decodeFrame(preview) {
      try {
        const width = preview.videoWidth;
        const height = preview.videoHeight;
        if (!(width > 0 && height > 0)) return null;
        const canvas = camera.createCanvas(width, height);
        const context = canvas.getContext('2d', { willReadFrequently: true });
        if (!context) return null;
        context.drawImage(preview, 0, 0, width, height);
        const pixels = context.getImageData(0, 0, width, height);
        const result = camera.decodeQr(pixels.data, width, height);
        if (!result?.data) return null;
        return extractCodeFromUrl(String(result.data).trim()) ?? null;
      } catch {
        return null;
      }
    },

    // A code goes to whoever started the camera; in main mode the camera
    // opens again a second later for the next code, whatever became of it.
    handleCameraCode(code, place) {
      const to = codeHandler;
      to?.(code);
      if (!place) this.restartCamera(to);
    },

    stopCameraScan(place = false) {
      cancelRestart();
      run += 1;
      this.isCameraScanning = false;
      this.cameraScannerEnabled = false;
      this.cameraStatus = STOPPED_TEXT;
      releaseStream(this.cameraStream);
      this.cameraStream = null;
      this.cameraDetector = null;
      detachPreview(previewOf(place));
    },

    // A register locked or signed out meanwhile stays without a camera.
    restartCamera(onCode = codeHandler) {
      cancelRestart();
      restart = platform.setTimeout(() => {
        restart = null;
        this.stopCameraScan(false);
        if (this.isAuthenticated) this.startCameraScan(false, onCode);
      }, CAMERA_RESTART_MS);
    },

    // Lets the camera go, and cancels a restart that is due: a change of
    // mode, a lock, a sign-out.
    releaseCamera() {
      cancelRestart();
      if (this.isCameraScanning || this.cameraScannerEnabled || this.cameraStream) this.stopCameraScan(runMode);
    },

    // A hidden page lets the camera go, and a restart due does not reopen it.
    watchCameraPageHide() {
      camera.onPageHide?.(() => this.releaseCamera());
    },
  };
}
