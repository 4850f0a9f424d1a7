// Times `tarvik-backoffice products import` on a generated catalogue and reads
// its peak resident memory (VmHWM) from /proc while it runs.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BACKOFFICE, freshPostgresDatabase } from '../../tests/support/backoffice.js';

const PRODUCTS = Number(process.env.IMPORT_PRODUCTS || 100_000);

function catalogue(count) {
  const lines = ['code,name,sub_title,description,barcode,category,sale_price,stock,emoji,image'];
  for (let i = 1; i <= count; i += 1) {
    lines.push(
      `B${i},"Product ${i}, boxed",Line ${i % 97},"A ""good"" product",${String(i).padStart(13, '0')},` +
        `Category ${i % 12},${(100 + ((i * 37) % 9900) + (i % 4) * 0.25).toFixed(2)},${(i * 13) % 500},📦,`,
    );
  }
  return `${lines.join('\n')}\n`;
}

function run(args) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(BACKOFFICE, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let peakKb = 0;
    const poll = setInterval(() => {
      try {
        const match = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'));
        if (match) peakKb = Math.max(peakKb, Number(match[1]));
      } catch {
        // ended between two polls
      }
    }, 5);
    let output = '';
    child.stdout.on('data', (text) => (output += text));
    child.stderr.on('data', (text) => (output += text));
    child.on('error', reject);
    child.on('exit', (code) => {
      clearInterval(poll);
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      if (code !== 0) reject(new Error(`${args.join(' ')} failed:\n${output}`));
      else resolve({ seconds, peakMb: peakKb / 1024, output: output.trim() });
    });
  });
}

const dir = mkdtempSync(join(tmpdir(), 'catalogue-import-'));
try {
  const csv = join(dir, 'catalogue.csv');
  // On PostgreSQL when run under tests/support/with-postgres.sh.
  const db = freshPostgresDatabase() ?? join(dir, 'shop.db');
  writeFileSync(csv, catalogue(PRODUCTS));
  await run(['init', '--db', db, '--business', 'Benchmark']);
  const sizeMb = statSync(csv).size / 1024 / 1024;
  const first = await run(['products', 'import', csv, '--db', db]);
  const again = await run(['products', 'import', csv, '--db', db]);
  const fmt = (r) => `${r.seconds.toFixed(2)} s, peak memory ${r.peakMb.toFixed(1)} MB (${r.output})`;
  const engine = db.endsWith('shop.db') ? 'SQLite' : 'PostgreSQL';
  console.log(`catalogue import, ${PRODUCTS} products, ${sizeMb.toFixed(1)} MB of CSV, ${engine}`);
  console.log(`  into an empty shop: ${fmt(first)}`);
  console.log(`  the same file again: ${fmt(again)}`);
  console.log(`  products per second: ${Math.round(PRODUCTS / first.seconds)}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
