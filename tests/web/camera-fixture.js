// A fake of the scanner's camera platform (`platform.camera`), shared by the
// scanner's tests and the pairing form's.

// A camera that opens at once and a preview with a frame ready. `play`
// decides what the preview's play() does; `frames` are what the QR decoder
// answers, one per call; `detections` what the detector answers.
export function fakeCamera({ devices, play = async () => {}, open, frames = [], detections = [], Detector } = {}) {
  const tracks = [];
  const previews = {};
  const log = [];
  const media = {
    async getUserMedia(constraints) {
      log.push(['open', constraints]);
      if (open) await open(constraints);
      const track = {
        stopped: false,
        stop() {
          this.stopped = true;
        },
      };
      tracks.push(track);
      return { getTracks: () => [track] };
    },
  };
  if (devices !== undefined) {
    media.enumerateDevices = async () => {
      if (devices instanceof Error) throw devices;
      return devices;
    };
  }
  for (const id of ['pos-camera-preview', 'device-register-preview', 'returns-camera-preview']) {
    previews[id] = {
      id,
      readyState: 4,
      videoWidth: 640,
      videoHeight: 480,
      srcObject: null,
      paused: true,
      play() {
        this.paused = false;
        return play(this);
      },
      pause() {
        this.paused = true;
      },
    };
  }
  class FakeDetector {
    constructor(options) {
      this.formats = options.formats;
      log.push(['detector', options.formats]);
    }
    async detect() {
      return detections.shift() ?? [];
    }
  }
  return {
    tracks,
    previews,
    log,
    platform: {
      mediaDevices: media,
      preview: (id) => previews[id] ?? null,
      createCanvas: (width, height) => ({
        getContext: () => ({
          drawImage() {},
          getImageData: () => ({ data: new Uint8ClampedArray(width * height * 4) }),
        }),
      }),
      decodeQr: () => frames.shift() ?? null,
      barcodeDetector: async () => (Detector === undefined ? FakeDetector : Detector),
      onPageHide: (fn) => {
        log.hide = fn;
      },
    },
  };
}
