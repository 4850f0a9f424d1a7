// The back office's "today". Its days are its own local days (those
// `report --date` takes), not the browser's: an owner's laptop in another
// zone, or a few minutes off around midnight, would otherwise open the
// screens on the wrong day. The session's answer names the server's day and
// its time now with the offset; from then on the page's own clock only
// counts the time gone by, so the day moves on at the server's midnight
// while the page stays open.

import { localDay } from './format.js';

const DAY = /^\d{4}-\d{2}-\d{2}$/;
const OFFSET_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.\d+)?(Z|([+-])(\d{2}):(\d{2}))$/;

// { ms, offsetMinutes } of "2026-12-31T23:50:00+01:00", or null.
export function offsetTime(text) {
  const match = OFFSET_TIME.exec(text ?? '');
  if (!match) return null;
  const ms = Date.parse(text);
  if (Number.isNaN(ms)) return null;
  const offsetMinutes =
    match[7] === 'Z' ? 0 : (match[8] === '-' ? -1 : 1) * (Number(match[9]) * 60 + Number(match[10]));
  return { ms, offsetMinutes };
}

// clock: { now() } in milliseconds (only differences of it are used).
export function createServerDay(clock) {
  let known = null;
  return {
    // From a session answer ({ today, now }); an answer without them (an
    // older server) leaves the day as it was.
    learn(answer) {
      const today = DAY.test(answer?.today ?? '') ? answer.today : null;
      const time = offsetTime(answer?.now);
      if (!today && !time) return;
      known = { today, time, at: clock.now() };
    },
    // "YYYY-MM-DD": the server's day now; the browser's own only while the
    // server has named none.
    today() {
      if (!known) return localDay(clock.now());
      if (!known.time) return known.today;
      const serverMs = known.time.ms + (clock.now() - known.at);
      return new Date(serverMs + known.time.offsetMinutes * 60_000).toISOString().slice(0, 10);
    },
    get known() {
      return known !== null;
    },
  };
}
