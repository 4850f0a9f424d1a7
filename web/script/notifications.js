// Toasts and tones: the register's two non-blocking channels of feedback.
//
// Toast record, as bound by the toast container in the markup (one card per
// entry of `toasts`, oldest first):
//   { id: number, type: 'success' | 'error' | 'warning' | 'info',
//     title: string, message: string }
// `id` comes from the `toastId` counter, which starts at 0 on every page load,
// so the first toast of a page is id 1. Title and message are plain text.

export const TOAST_LIFETIME_MS = 5000;

// Each tone: waveform, frequency schedule, gain schedule and stop time, all
// in seconds after the moment the tone starts. 'step' sets a value at that
// instant; 'ramp' is an exponential ramp that reaches the value at that time.
export const TONES = Object.freeze({
  add: {
    type: 'sine',
    frequency: [
      ['step', 587.33, 0],
      ['ramp', 880, 0.08],
    ],
    gain: [
      ['step', 0.15, 0],
      ['ramp', 0.01, 0.1],
    ],
    stop: 0.1,
  },
  success: {
    type: 'sine',
    frequency: [
      ['step', 523.25, 0],
      ['step', 659.25, 0.08],
      ['step', 783.99, 0.16],
      ['step', 1046.5, 0.24],
    ],
    gain: [
      ['step', 0.2, 0],
      ['ramp', 0.01, 0.35],
    ],
    stop: 0.35,
  },
  scan: {
    type: 'sine',
    frequency: [
      ['step', 698.46, 0],
      ['ramp', 1046.5, 0.08],
    ],
    gain: [
      ['step', 0.14, 0],
      ['ramp', 0.01, 0.1],
    ],
    stop: 0.1,
  },
  error: {
    type: 'sawtooth',
    frequency: [
      ['step', 220, 0],
      ['step', 164.81, 0.1],
    ],
    gain: [
      ['step', 0.25, 0],
      ['ramp', 0.01, 0.25],
    ],
    stop: 0.25,
  },
});

// Any name not in the table ("click" included) plays a short A4 blip.
export const DEFAULT_TONE = Object.freeze({
  type: 'sine',
  frequency: [['step', 440, 0]],
  gain: [
    ['step', 0.1, 0],
    ['ramp', 0.01, 0.06],
  ],
  stop: 0.06,
});

export function toneFor(name) {
  return Object.hasOwn(TONES, name) ? TONES[name] : DEFAULT_TONE;
}

function schedule(param, steps, t0) {
  for (const [kind, value, at] of steps) {
    if (kind === 'ramp') param.exponentialRampToValueAtTime(value, t0 + at);
    else param.setValueAtTime(value, t0 + at);
  }
}

export function notificationsPart(platform) {
  return {
    toasts: [],
    toastId: 0,

    showToast(type, title, message) {
      const id = ++this.toastId;
      this.toasts.push({ id, type, title, message });
      platform.setTimeout(() => this.removeToast(id), TOAST_LIFETIME_MS);
    },

    // The toast's coloured edge follows its kind.
    toastStyle(toast) {
      const tone = { success: 'success', error: 'danger', warning: 'warning', info: 'accent' }[toast.type] ?? 'accent';
      return { borderLeft: `4px solid var(--pos-${tone})` };
    },

    removeToast(id) {
      this.toasts = this.toasts.filter((toast) => toast.id !== id);
    },

    playSound(name) {
      try {
        const AudioContextCtor = platform.AudioContext;
        if (!AudioContextCtor) return;
        // A context per tone, so tones raised together sound together.
        const ctx = new AudioContextCtor();
        const tone = toneFor(name);
        const oscillator = ctx.createOscillator();
        const gain = ctx.createGain();
        oscillator.connect(gain);
        gain.connect(ctx.destination);
        const t0 = ctx.currentTime;
        oscillator.type = tone.type;
        schedule(oscillator.frequency, tone.frequency, t0);
        schedule(gain.gain, tone.gain, t0);
        // Browsers cap the number of live contexts: release this one once
        // the tone is over.
        oscillator.onended = () => {
          try {
            const closing = ctx.close?.();
            closing?.catch?.(() => {});
          } catch {
            // Already closed or closing is unsupported: nothing to release.
          }
        };
        oscillator.start(t0);
        oscillator.stop(t0 + tone.stop);
      } catch {
        // No audio, or a refused context: the tone is simply not played.
      }
    },
  };
}
