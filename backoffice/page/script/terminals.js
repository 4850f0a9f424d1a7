// The terminals screen: its markup is the "terminals" section of index.html.
// Called with the page's shared parts (shared.js): api, lookups, screens.

export function createTerminals() {
  return {};
}
