// Telling a keyboard-like code reader from a person at the keyboard, by the
// timing of the keys alone.

// A keyboard-like reader types a whole code at a few milliseconds per
// character and ends it with Enter; a person, even a fast typist, leaves
// around 100 ms or more between most keys and hardly ever four in a row and
// Enter under 50 ms. The engine's key times are whole milliseconds and
// jitter on a busy machine: keys sent 10 ms apart arrived up to 44 ms apart
// under a load of 14 on two cores, keys sent 2 ms apart up to 12 ms apart.
// A run of at least `minLength` characters, each following the previous
// within `maxGapMs`, closed by Enter within `maxGapMs` as well, is a reader.
export const READER_BURST = Object.freeze({ maxGapMs: 50, minLength: 4 });

const GROUP_SEPARATOR = '\u001d';
const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock', 'NumLock']);

// Tells a reader's keystrokes from a person's by their timing. Feed it every
// key press; `key` answers whether the press starts a new run of characters,
// whether it came within `maxGapMs` of the run's previous character
// (`quick`: a reader's pace, the Enter closing a run included) and, for the
// Enter that closes a reader's burst, the code it typed.
export function readerBurstDetector({ maxGapMs, minLength } = READER_BURST) {
  let text = '';
  let last = -Infinity;
  const reset = () => {
    text = '';
    last = -Infinity;
  };
  return {
    reset,
    key(event) {
      const at = Number(event.timeStamp);
      if (MODIFIER_KEYS.has(event.key)) return { started: false, quick: false, code: null };
      // A reader sends the GS1 group separator as Ctrl+] (the control
      // character it stands for); inside a burst it is part of the code.
      if (
        event.ctrlKey &&
        !event.altKey &&
        !event.metaKey &&
        event.key === ']' &&
        text !== '' &&
        at - last <= maxGapMs
      ) {
        text += GROUP_SEPARATOR;
        last = at;
        return { started: false, quick: true, code: null };
      }
      if (event.ctrlKey || event.altKey || event.metaKey || event.repeat) {
        reset();
        return { started: false, quick: false, code: null };
      }
      const quick = text !== '' && at - last <= maxGapMs;
      if (event.key === 'Enter') {
        const code = quick && text.length >= minLength ? text : null;
        reset();
        return { started: false, quick, code };
      }
      if (typeof event.key !== 'string' || event.key.length !== 1) {
        reset();
        return { started: false, quick: false, code: null };
      }
      text = quick ? text + event.key : event.key;
      last = at;
      return { started: !quick, quick, code: null };
    },
  };
}
