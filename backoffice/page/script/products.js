// The products screen: its markup is the "products" section of index.html.
// Called with the page's shared parts (shared.js): api, lookups, screens.

export function createProducts() {
  return {};
}
