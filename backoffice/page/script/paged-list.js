// One page of a server-side list at a time, with an optional search typed
// into a field. The back office pages and searches (`offset`, `limit`, `q`);
// the page holds only the rows on screen. Answers can come back out of order
// (a slow search for "ap" after a quick one for "apple"): only the answer to
// the latest request is shown.

export const SEARCH_DELAY_MS = 300;

// The page numbers to offer around `current` (both 0-based), with null where
// a run of numbers is left out: [0, null, 4, 5, 6, null, 99].
export function pageNumbers(current, count, around = 2) {
  if (count <= 0) return [];
  const shown = new Set([0, count - 1]);
  for (let page = current - around; page <= current + around; page += 1) {
    if (page >= 0 && page < count) shown.add(page);
  }
  const sorted = [...shown].sort((a, b) => a - b);
  const out = [];
  for (const page of sorted) {
    const last = out[out.length - 1];
    if (last !== undefined && page - last === 2) out.push(last + 1);
    else if (last !== undefined && page - last > 2) out.push(null);
    out.push(page);
  }
  return out;
}

// fetchPage({ q, offset, limit }) resolves to the API client's result
// ({ success, status, message, items, total }); timers: { setTimeout,
// clearTimeout } for the search delay.
export function createPagedList({ fetchPage, timers, limit = 50, searchDelayMs = SEARCH_DELAY_MS }) {
  let latest = 0;
  let pendingSearch = null;

  return {
    query: '',
    page: 0,
    limit,
    items: [],
    total: 0,
    // A search of a letter or two is counted only so far: `total` is then
    // where the count stopped.
    totalCapped: false,
    loading: false,
    error: '',

    get pageCount() {
      return Math.max(1, Math.ceil(this.total / this.limit));
    },

    get pageNumbers() {
      return pageNumbers(this.page, this.pageCount);
    },

    // "101–150 of 100000", "1–50 of more than 1000"
    get rangeText() {
      if (this.total === 0) return this.query ? 'Nothing matches.' : 'None yet.';
      const first = this.page * this.limit + 1;
      const last = Math.min(this.total, first + this.items.length - 1);
      return `${first}–${last} of ${this.totalCapped ? 'more than ' : ''}${this.total}`;
    },

    // Called on every keystroke: waits for a pause in typing, then asks for
    // the first page of the new search.
    search(text) {
      this.query = String(text ?? '');
      if (pendingSearch !== null) timers.clearTimeout(pendingSearch);
      pendingSearch = timers.setTimeout(() => {
        pendingSearch = null;
        this.load(0);
      }, searchDelayMs);
    },

    // Enter in the search field: no waiting.
    searchNow() {
      if (pendingSearch !== null) timers.clearTimeout(pendingSearch);
      pendingSearch = null;
      return this.load(0);
    },

    reload() {
      return this.load(this.page);
    },

    goTo(page) {
      const target = Math.min(Math.max(0, Number(page) || 0), this.pageCount - 1);
      return this.load(target);
    },

    async load(page = 0) {
      const ticket = ++latest;
      this.loading = true;
      const q = this.query.trim();
      const result = await fetchPage({ q, offset: page * this.limit, limit: this.limit });
      if (ticket !== latest) return;
      this.loading = false;
      if (!result?.success) {
        this.error = result?.message || 'The list could not be loaded.';
        return;
      }
      this.error = '';
      this.items = Array.isArray(result.items) ? result.items : [];
      this.total = Number.isFinite(result.total) ? result.total : this.items.length;
      this.totalCapped = result.total_capped === true;
      this.page = page;
      // The last page emptied (rows disabled elsewhere, a shorter search):
      // step back to the new last page.
      if (this.items.length === 0 && page > 0 && this.total > 0) await this.load(this.pageCount - 1);
    },
  };
}

// The query part of a list request: only the fields given.
export function listQuery(fields) {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(fields)) {
    if (value !== undefined && value !== null && value !== '') params.set(key, String(value));
  }
  const text = params.toString();
  return text ? `?${text}` : '';
}
