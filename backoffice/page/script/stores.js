// The stores screen: its markup is the "stores" section of index.html.
// Called with the page's shared parts (shared.js): api, lookups, screens.

export function createStores() {
  return {};
}
