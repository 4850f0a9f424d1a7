// Scanning in Chromium against the reference back office: an item label
// shown to the (fake) camera and typed by a keyboard-like reader reaches the
// basket once, and the same label a second time is refused.
import { describe, it, before, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { seedStorage, signIn, until, useRig } from './fixtures.js';
import { typeAsReader } from './reader.js';
import { tileName } from './checkout-flow.js';

// A label of the demo shop's phone charger, as printed on the item.
const LABEL_URL = 'https://labels.example/item#P1051/L1051-1';
const LABEL = '#L1051-1';
const OTHER_LABEL_URL = 'https://labels.example/item#P1051/L1051-2';

const textOf = async (locator) => (await locator.innerText()).replace(/\s+/g, ' ').trim();

describe('scanning', () => {
  const rig = useRig({ camera: () => LABEL_URL });
  let page;

  before(async () => {
    await rig.context.route(
      (url) => url.origin !== rig.server.url,
      (route) => route.abort(),
    );
    await seedStorage(rig.context, (await signIn(rig.server)).storage, { everyLoad: true });
  });

  beforeEach(async () => {
    page = await rig.context.newPage();
    page.setDefaultTimeout(10000);
    await page.goto(`${rig.server.url}/`);
    await page
      .getByRole('region', { name: 'Products' })
      .getByRole('button', { name: tileName('Orange Juice') })
      .waitFor();
  });

  afterEach(async () => {
    await page?.close();
  });

  const line = (name) => page.getByRole('listitem', { name, exact: true });
  const quantity = (name) => line(name).getByLabel('Quantity', { exact: true });
  const toastTexts = () =>
    page
      .getByRole('status', { name: 'Notifications' })
      .locator(':scope > div')
      .allInnerTexts()
      .then((texts) => texts.map((text) => text.replace(/\s+/g, ' ').trim()));
  const labels = () =>
    page.evaluate(() => window.Alpine.$data(document.querySelector('[x-data]')).scannedLabels.map((l) => l.uuid));

  it('takes a label shown to the camera to the basket, and refuses it when it comes round again', async () => {
    await page.getByRole('button', { name: '▶ Start' }).click();
    await page.locator('#pos-camera-preview').waitFor({ state: 'visible' });
    await until(async () => assert.equal(await textOf(quantity('Phone Charger')), '1'), 10000);
    assert.deepEqual(await labels(), [LABEL]);

    // The camera opens again a second later and reads the same label.
    await until(async () => assert.ok((await toastTexts()).includes(`Already Scanned ${LABEL}`)), 10000);
    assert.equal(await textOf(quantity('Phone Charger')), '1');
    assert.deepEqual(await labels(), [LABEL]);
  });

  it('takes labels typed by a reader wherever the focus is, and refuses one already scanned', async () => {
    const search = page.getByPlaceholder('Search product name or price...');
    await search.click();
    await page.keyboard.type('char', { delay: 120 });
    await until(async () => assert.equal(await search.inputValue(), 'char'));

    await typeAsReader(page, LABEL_URL);
    await until(async () => assert.equal(await textOf(quantity('Phone Charger')), '1'));
    assert.equal(await search.inputValue(), 'char', 'the reader left nothing in the search field');

    await page.locator('header h1').click();
    await typeAsReader(page, OTHER_LABEL_URL);
    await until(async () => assert.equal(await textOf(quantity('Phone Charger')), '2'));

    await typeAsReader(page, LABEL_URL);
    await until(async () => assert.ok((await toastTexts()).includes(`Already Scanned ${LABEL}`)));
    assert.equal(await textOf(quantity('Phone Charger')), '2');
    assert.deepEqual(await labels(), [LABEL, '#L1051-2']);
    assert.equal(
      await page.locator('#barcode-input').inputValue(),
      LABEL_URL,
      'the refused code stays in the code field',
    );
  });

  it('takes pack barcodes typed by a reader, EAN-13 and UPC-A, and calls a wrong check digit a misread', async () => {
    await page.locator('header h1').click();
    await typeAsReader(page, '6150000001003'); // EAN-13 of the Still Water
    await until(async () => assert.equal(await textOf(quantity('Still Water')), '1'));
    await typeAsReader(page, '061500010029'); // UPC-A of the Cola
    await until(async () => assert.equal(await textOf(quantity('Cola')), '1'));
    assert.equal(await line('Cola').getAttribute('data-scanned'), 'true', 'the scanned line is highlighted');
    await until(async () => assert.equal(await line('Cola').getAttribute('data-scanned'), null));

    await typeAsReader(page, '6150000002003'); // one digit misread
    await until(async () =>
      assert.ok((await toastTexts()).includes('Misread Code The code 6150000002003 could not be read. Scan it again.')),
    );
    assert.equal(await page.getByRole('list', { name: 'Basket lines' }).getByRole('listitem').count(), 2);
  });
});
