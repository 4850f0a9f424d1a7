// Shared by the register benchmarks: what is typed, and the printed table.

// The first query keeps the same leading tiles for most keys; the digits
// change the grid on every key.
export const SEARCHES = ['product 1', '735'];

// Typed text whose every prefix, and the empty field the deletions end at,
// fills the grid's whole first slice in both catalogues (all synthetic
// products' names and subtitles hold them): each key press draws the same
// number of tiles at both sizes, so their ratio is what the catalogue's size
// adds to a key press, like with like.
export const LIKE_SEARCHES = ['synthetic product', 'benchmark line'];

// The key presses of `queries`: each prefix typed, then deleted back to empty.
export function keyTexts(queries) {
  const texts = [];
  for (const query of queries) {
    for (let end = 1; end <= query.length; end += 1) texts.push(query.slice(0, end));
    for (let end = query.length - 1; end >= 0; end -= 1) texts.push(query.slice(0, end));
  }
  return texts;
}

// In the page: the filter alone, without drawing, for each prefix of the
// queries, on a catalogue that has not seen them yet; one time per prefix.
export function filterTimes(queries) {
  const app = window.Alpine.$data(document.querySelector('[x-data]'));
  const times = [];
  for (const query of queries) {
    for (let end = 1; end <= query.length; end += 1) {
      const start = performance.now();
      app.search = query.slice(0, end);
      void app.filteredProducts.length;
      times.push(performance.now() - start);
    }
  }
  app.search = '';
  return times;
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
}

// One row per figure: the median of each catalogue's samples and their
// ratio, large / small. `terminals` carry `products` and `samples`.
export function printTable(terminals, rows) {
  const [a, b] = terminals;
  const pad = (text, width) => String(text).padStart(width);
  const figure = (value) => value.toFixed(value < 10 ? 2 : 1);
  console.log(
    `${'figure'.padEnd(32)}${pad(a.products, 10)}${pad(b.products, 10)}${pad('ratio', 8)}${pad('samples', 9)}`,
  );
  for (const [label, key] of rows) {
    if (!a.samples[key]?.length || !b.samples[key]?.length) continue;
    const [x, y] = [median(a.samples[key]), median(b.samples[key])];
    const ratio = x > 0 ? (y / x).toFixed(2) : '-';
    console.log(
      `${label.padEnd(32)}${pad(figure(x), 10)}${pad(figure(y), 10)}${pad(ratio, 8)}${pad(a.samples[key].length, 9)}`,
    );
  }
}
