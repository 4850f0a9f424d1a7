// The staff screen: its markup is the "staff" section of index.html.
// Called with the page's shared parts (shared.js): api, lookups, screens.

export function createStaff() {
  return {};
}
