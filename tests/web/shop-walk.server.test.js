// The README's walk for running the back office for a shop, command for
// command: a new database, a branch, a store, a staff member whose PIN comes
// through standard input, a product import, a pairing code, the server, a
// terminal that pairs and signs in with that PIN and makes a sale, the day's
// report showing it, a backup, and the backup restored. Needs
// build/tarvik-backoffice (override with TARVIK_BACKOFFICE).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AuthStore } from '../../web/script/auth-store.js';
import { buildSalePayload, localIsoTime } from '../../web/script/checkout.js';
import { postSale } from '../../web/script/sale-post.js';
import { newBasket } from '../../web/script/baskets.js';
import { BACKOFFICE, ROOT, startBackoffice } from '../support/backoffice.js';
import { fakePlatform } from './fakes.js';

const missing = existsSync(BACKOFFICE)
  ? false
  : `back office not built (${BACKOFFICE}); build the tarvik-backoffice target`;

const README = readFileSync(join(ROOT, 'README.md'), 'utf8');

// The catalogue the README shows.
const PRODUCTS_CSV = [
  'code,name,sub_title,description,barcode,category,sale_price,stock,emoji,image',
  'P1001,"Rice, long grain",5 kg,,0012345678905,Groceries,12.50,40,🍚,',
  'P1002,Green tea,20 bags,,5012345678900,Drinks,3.20,25,🍵,',
].join('\n');

// The README shows a sample date where the walk uses the day of its own sale,
// so lines are compared by their form: any ISO date stands for any other.
function readmeHas(line) {
  const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const form = line
    .split(/\d{4}-\d{2}-\d{2}/)
    .map(escape)
    .join('\\d{4}-\\d{2}-\\d{2}');
  return new RegExp(form).test(README);
}

// On PostgreSQL the walk's database is one of its own on the test cluster,
// and its backup a pg_dump file.
const POSTGRES = process.env.TARVIK_TEST_POSTGRES;
let database = null;

function ownPostgresDatabase() {
  const name = `walk_${process.pid}`;
  execFileSync('psql', [POSTGRES, '-qc', `DROP DATABASE IF EXISTS ${name}`, '-c', `CREATE DATABASE ${name}`]);
  return POSTGRES.replace(/dbname=\S+/, `dbname=${name}`);
}

// Runs one README line (`tarvik-backoffice ...`, with `printf '...' |` in
// front for standard input) in `dir`, after checking the README has it. On
// PostgreSQL, the walk's database stands for shop.db.
function command(dir, line) {
  assert.ok(readmeHas(line), `the README walks through: ${line}`);
  const piped = /^printf '(.*)\\n' \| (.*)$/.exec(line);
  const input = piped ? `${piped[1]}\n` : '';
  const words = [...(piped ? piped[2] : line).matchAll(/"([^"]*)"|(\S+)/g)]
    .map((m) => m[1] ?? m[2])
    .map((word) => (database && word === 'shop.db' ? database : word))
    .map((word) => (database && word === 'shop-backup.db' ? 'shop-backup.dump' : word));
  assert.equal(words.shift(), 'tarvik-backoffice');
  return new Promise((resolve) => {
    const child = execFile(BACKOFFICE, words, { cwd: dir }, (error, stdout, stderr) => {
      resolve({ status: error ? (error.code ?? 1) : 0, stdout, stderr });
    });
    child.stdin.end(input);
  });
}

async function ok(dir, line) {
  const run = await command(dir, line);
  assert.equal(run.status, 0, `${line}\n${run.stderr}`);
  return run.stdout;
}

for (const engine of ['SQLite', 'PostgreSQL']) {
  const skip = missing || (engine === 'PostgreSQL' && !POSTGRES && 'PostgreSQL pass only (TARVIK_TEST_POSTGRES)');
  describe(`the README's walk for a shop, on ${engine}`, { skip }, () => {
    let dir;
    let server;
    before(() => {
      dir = mkdtempSync(join(tmpdir(), 'shop-walk-'));
      database = engine === 'PostgreSQL' ? ownPostgresDatabase() : null;
    });
    after(async () => {
      await server?.stop();
      rmSync(dir, { recursive: true, force: true });
      database = null;
    });

    it('sets a shop up, sells, reports, backs up and restores', async () => {
      for (const line of PRODUCTS_CSV.split('\n')) assert.ok(README.includes(line), `the README shows: ${line}`);
      writeFileSync(join(dir, 'products.csv'), `${PRODUCTS_CSV}\n`);

      await ok(dir, 'tarvik-backoffice init --db shop.db --business "Corner Shop"');
      assert.equal(await ok(dir, 'tarvik-backoffice branches add --db shop.db --name "High Street"'), '1\n');
      assert.equal(
        await ok(
          dir,
          'tarvik-backoffice stores add --db shop.db --branch 1 --name "Front Counter" --address "1 High Street" --phone "+44 20 7946 0000" --currency "£" --tax-rate 0.2',
        ),
        '1\n',
      );
      const staffAdd = await command(
        dir,
        'printf \'4821\\n\' | tarvik-backoffice staff add --db shop.db --store 1 --name "Ada Clerk" --email ada@shop.example --role Cashier',
      );
      assert.equal(staffAdd.status, 0, staffAdd.stderr);
      assert.equal(staffAdd.stdout, '1\n');
      assert.ok(!`${staffAdd.stdout}${staffAdd.stderr}`.includes('4821'), 'the PIN is never printed');
      const ownerAdd = await command(
        dir,
        'printf \'counter-top-42\\n\' | tarvik-backoffice users add --db shop.db --email owner@shop.example --name "Olu Owner"',
      );
      assert.equal(ownerAdd.status, 0, ownerAdd.stderr);
      assert.equal(ownerAdd.stdout, '1\n');
      assert.ok(!`${ownerAdd.stdout}${ownerAdd.stderr}`.includes('counter-top'), 'the password is never printed');
      assert.match(
        await ok(dir, 'tarvik-backoffice products import products.csv --db shop.db --dry-run'),
        /2 rows: 2 to add.*dry run/,
      );
      assert.match(await ok(dir, 'tarvik-backoffice products import products.csv --db shop.db'), /2 to add.*imported/);
      const pairing = (await ok(dir, 'tarvik-backoffice pair --db shop.db --store 1')).trim().split('\n').at(-1);
      assert.match(pairing, /^[A-Z0-9]{4}-[A-Z0-9]{4}$/);

      assert.ok(README.includes('tarvik-backoffice --db shop.db --listen '));
      server = await startBackoffice({ db: database ?? join(dir, 'shop.db'), demo: false, testHooks: false });

      // The owner signs in to the back office's page with that password.
      const ownerSignIn = (password) =>
        fetch(new URL('/admin/api/session', server.apiUrl), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ email: 'owner@shop.example', password }),
        });
      assert.equal((await ownerSignIn('not the password')).status, 401);
      const owner = await ownerSignIn('counter-top-42');
      assert.equal(owner.status, 200);
      assert.deepEqual((await owner.json()).user, {
        id: 1,
        email: 'owner@shop.example',
        name: 'Olu Owner',
        role: 'owner',
      });

      // The terminal's own session store pairs, activates and signs in.
      const platform = fakePlatform({ fetch, setTimeout, clearTimeout });
      const terminal = new AuthStore({ platform, baseUrl: `${server.apiUrl}/` });
      const paired = await terminal.registerDevice({
        code: { raw: pairing, productUuid: pairing, labelUuid: null },
        is_safe: false,
        finger_print: 'shop-walk',
        client: 'tarvik-pos',
        runtime: 'browser',
      });
      assert.equal(paired.success, true, paired.message);
      const activated = await terminal.activate_and_load_data();
      assert.equal(activated.status, 'active', activated.message);
      assert.deepEqual(
        terminal.stores.map(({ name, address, phone, currency, tax_rate }) => ({
          name,
          address,
          phone,
          currency,
          tax_rate,
        })),
        [{ name: 'Front Counter', address: '1 High Street', phone: '+44 20 7946 0000', currency: '£', tax_rate: 0.2 }],
      );
      const wrong = await terminal.login({ email: 'ada@shop.example', password: '1111' });
      assert.equal(wrong.status, 422);
      const signedIn = await terminal.login({ email: 'ada@shop.example', password: '4821' });
      assert.equal(signedIn.success, true, signedIn.message);

      // A sale of the imported rice, with the store's 20% tax.
      const catalogue = await terminal.client.getProducts();
      const rice = (catalogue.data ?? catalogue).find?.((product) => product.uuid === '#P1001');
      assert.ok(rice, JSON.stringify(catalogue).slice(0, 300));
      const sell = async () => {
        const basket = { ...newBasket(platform), items: [{ ...rice, quantity: 2, discount: 0 }] };
        const sale = buildSalePayload(basket, {
          staff: terminal.staff ?? terminal.user,
          paymentMethod: 'card',
          taxRate: 0.2,
          soldAt: localIsoTime(Date.now()),
        });
        const outcome = await postSale(platform, { baseUrl: server.apiUrl, token: terminal.token }, sale);
        assert.equal(outcome.state, 'fresh', `${outcome.response?.status}`);
        return sale;
      };
      const sold = await sell();
      assert.equal(sold.total, 30);

      // The sale's own day, which may already be yesterday near midnight.
      const today = sold.sold_at.slice(0, 10);
      const report = await ok(dir, `tarvik-backoffice report --db shop.db --date ${today}`);
      assert.match(report, /Sales: +1\n/);
      assert.match(report, /Items sold: +2\n/);
      assert.match(report, /Total: +30\.00\n/);
      assert.match(report, /card: 30\.00/);

      await ok(dir, 'tarvik-backoffice backup --db shop.db --to shop-backup.db');
      await sell();
      await server.stop();
      server = null;

      if (database) {
        // Restored as the README says, with pg_restore.
        const restore = 'pg_restore --clean --if-exists --no-owner --dbname';
        assert.ok(README.includes(`${restore} postgresql://tarvik@/shop shop-backup.dump`));
        execFileSync('pg_restore', [...restore.split(' ').slice(1), database, join(dir, 'shop-backup.dump')]);
      } else {
        // Restored as the README says: the copy in place, the log files gone.
        copyFileSync(join(dir, 'shop-backup.db'), join(dir, 'shop.db'));
        rmSync(join(dir, 'shop.db-wal'), { force: true });
        rmSync(join(dir, 'shop.db-shm'), { force: true });
        assert.ok(README.includes('cp shop-backup.db shop.db && rm -f shop.db-wal shop.db-shm'));
      }
      const restored = await ok(dir, `tarvik-backoffice report --db shop.db --date ${today}`);
      assert.match(restored, /Sales: +1\n/, 'the sale after the backup is not in it');
      assert.match(restored, /Total: +30\.00\n/);
    });
  });
}
