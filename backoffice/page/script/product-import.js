// Importing the catalogue from a file the owner uploads: the file's header
// line is read in the browser to offer a mapping of its columns, then the
// back office checks the whole file (a dry run) and reports what would be
// new, changed and unchanged and every bad line by its number. Only a file
// with no bad line, under the mapping it was checked with, can be imported;
// the import runs as a job whose progress is polled.

export const IMPORT_COLUMNS = Object.freeze([
  'code',
  'name',
  'sub_title',
  'description',
  'barcode',
  'category',
  'sale_price',
  'stock',
  'emoji',
  'image',
  'unit',
]);
export const REQUIRED_COLUMNS = Object.freeze(['code', 'name', 'sale_price']);
export const MAX_UPLOAD_BYTES = 50 * 1024 * 1024;
export const POLL_MS = 500;
// The header line is read from the start of the file only; a header longer
// than this is not one a spreadsheet writes.
const HEADER_BYTES = 64 * 1024;

// A header name as the back office matches it: trimmed, in lower case.
export function headerKey(name) {
  return String(name).trim().toLowerCase();
}

// The delimiter a header line uses, as the back office picks it: the most
// frequent of comma, semicolon and tab outside quotes; a comma if none.
export function csvDelimiter(line) {
  const counts = { ',': 0, ';': 0, '\t': 0 };
  let quoted = false;
  for (const c of line) {
    if (c === '"') quoted = !quoted;
    else if (!quoted && c in counts) counts[c] += 1;
  }
  let best = ',';
  for (const c of [';', '\t']) if (counts[c] > counts[best]) best = c;
  return best;
}

// The fields of one CSV line (quotes with doubled quotes inside).
export function csvFields(line, delimiter) {
  const fields = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < line.length; i += 1) {
    const c = line[i];
    if (quoted) {
      if (c === '"' && line[i + 1] === '"') {
        field += '"';
        i += 1;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === delimiter) {
      fields.push(field);
      field = '';
    } else field += c;
  }
  fields.push(field);
  return fields;
}

// The first record of a CSV text: up to the first line break outside quotes.
function firstRecord(text) {
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    if (text[i] === '"') quoted = !quoted;
    else if (!quoted && (text[i] === '\n' || text[i] === '\r')) return text.slice(0, i);
  }
  return text;
}

// What the start of a file says about it: { kind: 'csv', header: [...] },
// { kind: 'json' } (a JSON file names its fields itself) or { kind: 'empty' }.
export function describeStart(text) {
  const body = text.replace(/^\uFEFF/, '');
  const start = body.trimStart();
  if (start === '') return { kind: 'empty', header: [] };
  if (start[0] === '[' || start[0] === '{') return { kind: 'json', header: [] };
  const line = firstRecord(body);
  return { kind: 'csv', header: csvFields(line, csvDelimiter(line)) };
}

export async function readFileStart(file) {
  return describeStart(await file.slice(0, HEADER_BYTES).text());
}

// The column each of the file's columns goes to at first: its own name when
// that is one of ours (`fixed`: the back office always reads such a column
// as itself), else nothing (left out of the import).
export function initialMapping(header) {
  return header.map((name) => {
    const key = headerKey(name);
    const fixed = IMPORT_COLUMNS.includes(key);
    return { name, target: fixed ? key : '', fixed };
  });
}

// The `map` the back office takes ("Their name=our_column,..."), for the
// columns whose name is not already ours; and what is wrong with the
// mapping: a required column nobody gives, a column given twice, a name
// that cannot be written in the map (a comma is its separator).
export function mappingProblems(mapping) {
  const problems = [];
  const seen = new Map();
  for (const { name, target } of mapping) {
    if (!target) continue;
    if (seen.has(target)) problems.push(`Both "${seen.get(target)}" and "${name}" go to ${target}.`);
    else seen.set(target, name);
    if (headerKey(name) !== target && (name.includes(',') || headerKey(name) === ''))
      problems.push(`The column "${name}" cannot be mapped: rename it in the file.`);
  }
  for (const column of REQUIRED_COLUMNS) {
    if (!seen.has(column)) problems.push(`No column gives ${column}.`);
  }
  return problems;
}

export function mapText(mapping) {
  return mapping
    .filter(({ name, target }) => target && headerKey(name) !== target)
    .map(({ name, target }) => `${name.trim()}=${target}`)
    .join(',');
}

// "Line 3: missing name"; a JSON file's problems name the item of its list.
export function badLineText(bad) {
  return bad.item !== undefined && bad.line === undefined
    ? `Item ${bad.item}: ${bad.message}`
    : `Line ${bad.line}: ${bad.message}`;
}

function importQuery(mapping, dryRun, kind) {
  const params = new URLSearchParams();
  if (dryRun) params.set('dry_run', '1');
  // A JSON file says so itself: the browser may give it no type.
  if (kind === 'json') params.set('format', 'json');
  const map = mapText(mapping);
  if (map) params.set('map', map);
  const text = params.toString();
  return text ? `?${text}` : '';
}

// upload(path, file) sends the file as the raw body of a POST and resolves
// to a result record; api.get polls the job; timers: { setTimeout }.
export function createProductImport({ upload, api, timers, onImported = () => {} }) {
  // Bumped whenever the file or the mapping changes, so that an answer to an
  // earlier dry run or job cannot stand for the file now chosen.
  let generation = 0;

  return {
    file: null,
    kind: '',
    mapping: [],
    // 'idle' | 'checking' | 'checked' | 'importing' | 'done' | 'failed'
    phase: 'idle',
    error: '',
    check: null, // the dry run's answer: { new, changed, unchanged, errors, ignored_columns }
    progress: { done: 0, total: 0 },
    result: null, // the finished job's counts

    get mappingProblems() {
      return this.kind === 'csv' ? mappingProblems(this.mapping) : [];
    },

    get badLines() {
      return this.check?.errors ?? [];
    },

    get canCheck() {
      return (
        this.file !== null &&
        this.mappingProblems.length === 0 &&
        this.phase !== 'checking' &&
        this.phase !== 'importing'
      );
    },

    get canImport() {
      return this.phase === 'checked' && this.check !== null && this.badLines.length === 0;
    },

    // "2 new, 1 changed, 0 unchanged." for the check, and for the import.
    get checkText() {
      return this.check ? countsText(this.check) : '';
    },

    get resultText() {
      return this.result ? `Imported: ${countsText(this.result)}` : '';
    },

    get badLinesText() {
      const count = this.badLines.length;
      if (count === 0) return '';
      return count === 1
        ? '1 bad line: nothing can be imported until it is corrected.'
        : `${count} bad lines: nothing can be imported until they are corrected.`;
    },

    badLineText(bad) {
      return badLineText(bad);
    },

    get percent() {
      const { done, total } = this.progress;
      return total > 0 ? Math.min(100, Math.floor((done * 100) / total)) : 0;
    },

    reset() {
      generation += 1;
      this.file = null;
      this.kind = '';
      this.mapping = [];
      this.phase = 'idle';
      this.error = '';
      this.check = null;
      this.result = null;
      this.progress = { done: 0, total: 0 };
    },

    async choose(file) {
      this.reset();
      if (!file) return;
      const mine = generation;
      if (file.size > MAX_UPLOAD_BYTES) {
        this.error = `The file is ${Math.ceil(file.size / 1048576)} MB; at most 50 MB can be uploaded.`;
        return;
      }
      const start = await readFileStart(file);
      if (mine !== generation) return;
      if (start.kind === 'empty') {
        this.error = 'The file is empty.';
        return;
      }
      this.file = file;
      this.kind = start.kind;
      this.mapping = initialMapping(start.header);
    },

    // The mapping of one of the file's columns changed: the earlier check no
    // longer holds.
    mapColumn(index, target) {
      if (!this.mapping[index] || this.mapping[index].fixed) return;
      this.mapping[index].target = target;
      generation += 1;
      this.check = null;
      this.result = null;
      this.error = '';
      this.phase = 'idle';
    },

    async dryRun() {
      if (!this.canCheck) return;
      const mine = ++generation;
      this.phase = 'checking';
      this.error = '';
      this.check = null;
      const result = await upload(`/products/import${importQuery(this.mapping, true, this.kind)}`, this.file);
      if (mine !== generation) return;
      if (!result.success) {
        this.phase = 'failed';
        this.error = refusal(result);
        return;
      }
      this.check = {
        new: result.new ?? 0,
        changed: result.changed ?? 0,
        unchanged: result.unchanged ?? 0,
        errors: Array.isArray(result.errors) ? result.errors : [],
        ignored_columns: Array.isArray(result.ignored_columns) ? result.ignored_columns : [],
      };
      this.phase = 'checked';
    },

    async importFile() {
      if (!this.canImport) return;
      const mine = ++generation;
      this.phase = 'importing';
      this.error = '';
      this.progress = { done: 0, total: this.check.new + this.check.changed + this.check.unchanged };
      const result = await upload(`/products/import${importQuery(this.mapping, false, this.kind)}`, this.file);
      if (mine !== generation) return;
      if (!result.success) {
        this.phase = 'failed';
        this.error = refusal(result);
        if (result.status === 422 && Array.isArray(result.errors))
          this.check = { ...this.check, errors: result.errors };
        return;
      }
      await this.follow(result.job, mine);
    },

    // Polls the job until it ends (or the owner starts over).
    async follow(job, mine) {
      for (;;) {
        const answer = await api.get(`/products/import/${encodeURIComponent(job)}`);
        if (mine !== generation) return;
        if (answer.success) {
          this.progress = { done: answer.done ?? 0, total: answer.total ?? this.progress.total };
          if (answer.state === 'done') {
            this.result = { new: answer.new ?? 0, changed: answer.changed ?? 0, unchanged: answer.unchanged ?? 0 };
            this.phase = 'done';
            onImported(this.result);
            return;
          }
          if (answer.state === 'failed') {
            this.phase = 'failed';
            const errors = Array.isArray(answer.errors) ? answer.errors : [];
            if (errors.length > 0) this.check = { ...this.check, errors };
            this.error = answer.message || 'The import failed; nothing was imported.';
            return;
          }
        } else if (answer.status !== 0 && answer.status < 500) {
          // The job is gone (404) or the session ended: stop asking.
          this.phase = 'failed';
          this.error = answer.message || 'The import could not be followed.';
          return;
        }
        await new Promise((resolve) => timers.setTimeout(resolve, POLL_MS));
        if (mine !== generation) return;
      }
    },
  };
}

function countsText(counts) {
  return `${counts.new} new, ${counts.changed} changed, ${counts.unchanged} unchanged.`;
}

function refusal(result) {
  if (result.status === 413) return 'The file is larger than the back office takes (50 MB).';
  if (result.status === 422) return result.message || 'The file has bad lines; nothing was imported.';
  return result.message || 'The back office did not take the file.';
}
