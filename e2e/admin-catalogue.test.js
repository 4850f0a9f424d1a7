// The owner's products screen against the real back office: an edit reaches
// the registers' catalogue, and an upload is checked line by line before
// anything is imported; the product form by keyboard alone.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { signIn, until, useRig } from './fixtures.js';
import { catalogueFor } from '../tests/support/backoffice.js';
import { OWNER, addUser, openAdmin, sharedDatabase, signInAs } from './admin-flow.js';

describe('owner products screen', () => {
  const db = sharedDatabase();
  const rig = useRig({ server: { db, page: false } });
  let page;
  let terminal;

  before(async () => {
    terminal = await signIn(rig.server);
    await addUser(db, OWNER);
    page = await openAdmin(rig, '#/products');
    await signInAs(page, OWNER);
  });

  after(async () => {
    await page?.close();
  });

  const screen = () => page.locator('#screen-products');

  it('edits a price that the registers then load', async () => {
    const [product] = await catalogueFor(rig.server, terminal);
    await screen().getByLabel('Search by name, code or barcode').fill(product.name);
    await screen()
      .getByRole('button', { name: `Edit ${product.name}`, exact: true })
      .click();
    const dialog = page.getByRole('dialog', { name: `Edit ${product.name}` });
    await dialog.getByLabel('Price').fill('123.45');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await until(async () => assert.equal(await dialog.isVisible(), false));
    await until(async () => {
      const after = (await catalogueFor(rig.server, terminal)).find(
        (item) => item.id === product.id || item.name === product.name,
      );
      assert.equal(Number(after.sale_price ?? after.price), 123.45);
    });
  });

  it('lists the bad line of an upload by number and imports nothing, then imports the corrected file', async () => {
    const bad = join(rig.dir, 'bad.csv');
    const good = join(rig.dir, 'good.csv');
    await writeFile(bad, 'Artikel,name,sale_price\nE2E-1,Upload tea,2.50\nE2E-2,,3.00\n');
    await writeFile(good, 'Artikel,name,sale_price\nE2E-1,Upload tea,2.50\nE2E-2,Upload coffee,3.00\n');
    await screen().getByRole('button', { name: 'Import a file' }).click();
    const dialog = page.getByRole('dialog', { name: 'Import products from a file' });
    await dialog.getByLabel('File', { exact: true }).setInputFiles(bad);
    await dialog.getByLabel('Where Artikel goes').selectOption('code');
    await dialog.getByRole('button', { name: 'Check the file' }).click();
    await until(async () =>
      assert.match(await dialog.getByRole('list', { name: 'Bad lines' }).innerText(), /Line 3: .*name/),
    );
    assert.equal(await dialog.getByRole('button', { name: 'Import' }).isDisabled(), true);
    const before = await catalogueFor(rig.server, terminal);
    assert.equal(
      before.some((item) => item.name === 'Upload tea'),
      false,
    );

    await dialog.getByLabel('File', { exact: true }).setInputFiles(good);
    await dialog.getByLabel('Where Artikel goes').selectOption('code');
    await dialog.getByRole('button', { name: 'Check the file' }).click();
    await until(async () => assert.match(await dialog.innerText(), /2 new, 0 changed, 0 unchanged/));
    await dialog.getByRole('button', { name: 'Import' }).click();
    await until(async () => assert.match(await dialog.innerText(), /Imported: 2 new, 0 changed, 0 unchanged/), 20_000);
    const names = (await catalogueFor(rig.server, terminal)).map((item) => item.name);
    assert.ok(names.includes('Upload tea') && names.includes('Upload coffee'));
    await dialog.getByRole('button', { name: 'Close' }).click();
    await until(async () => assert.equal(await dialog.isVisible(), false));
  });

  it('keeps the focus inside the product form and gives it back on Escape', async () => {
    const add = page.getByRole('button', { name: 'Add a product' });
    await add.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Add a product' });
    await until(async () => assert.equal(await page.evaluate(() => document.activeElement?.id), 'product-code'));
    for (let i = 0; i < 12; i += 1) {
      await page.keyboard.press('Tab');
      assert.equal(await dialog.evaluate((el) => el.contains(document.activeElement)), true, `Tab ${i + 1}`);
    }
    await page.keyboard.press('Escape');
    await until(async () => assert.equal(await dialog.isVisible(), false));
    await until(async () => assert.equal(await add.evaluate((el) => el === document.activeElement), true));
  });
});
