// What every screen of the owner's page shares: the platform, the API
// client, which screen shows, the session's end, the server's day, and the
// shop's lists (stores, terminals, staff) the screens' filters choose from.

import { createApiClient } from './api.js';
import { createScreenSwitch } from './screens.js';
import { createServerDay } from './server-day.js';

// A list answer's items ({"items": [...]} or a bare array), or [].
export function itemsOf(answer) {
  if (Array.isArray(answer)) return answer;
  return Array.isArray(answer?.items) ? answer.items : [];
}

export function createShared(platform) {
  const signedOut = new Set();
  const serverDay = createServerDay(platform);
  const shared = {
    platform,
    screens: createScreenSwitch(),
    // today(): the back office's day, which every screen's days count in.
    serverDay,
    api: createApiClient({
      fetch: platform.fetch,
      onSession: (answer) => serverDay.learn(answer),
      onSignedOut: () => {
        for (const listener of signedOut) listener();
      },
    }),
    // listener(): the session has ended (a 401 on any call).
    onSignedOut(listener) {
      signedOut.add(listener);
      return () => signedOut.delete(listener);
    },
  };
  shared.lookups = createLookups(shared.api);
  return shared;
}

// The shop's lists, asked for once per sign-in; a list the server will not
// give (an endpoint this server lacks) is empty, so a filter has no choices
// rather than the screen failing.
export function createLookups(api) {
  const cache = new Map();
  const list = (path) => {
    if (!cache.has(path)) {
      cache.set(
        path,
        api.get(path, { limit: 200 }).then(itemsOf, (error) => {
          cache.delete(path);
          if (error?.status === 401) throw error;
          return [];
        }),
      );
    }
    return cache.get(path);
  };
  return {
    stores: () => list('/stores'),
    terminals: () => list('/terminals'),
    staff: () => list('/staff'),
    forget: () => cache.clear(),
  };
}
