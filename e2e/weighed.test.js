// Weighed goods in Chromium against the reference back office: a scale's
// weight label typed by a keyboard-like reader, and a quantity typed for a
// tapped product, reach the basket at the price per kilogram, and the sale
// reaches the back office with its fractions, which it takes off the stock.
import { describe, it, before, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useRig } from './fixtures.js';
import { catalogueFor, signIn } from '../tests/support/backoffice.js';
import { checkoutScreen, expectText, seedStorage, textOf, until } from './checkout-flow.js';
import { typeAsReader } from './reader.js';

// Twelve digits and their EAN-13 check digit.
function ean13(twelve) {
  let sum = 0;
  for (let i = 0; i < 12; i += 1) sum += Number(twelve[i]) * (i % 2 === 0 ? 1 : 3);
  return `${twelve}${(10 - (sum % 10)) % 10}`;
}

describe('weighed goods', () => {
  const rig = useRig();
  let session;
  let page;
  let screen;

  before(async () => {
    session = await signIn(rig.server);
    await rig.context.route(
      (url) => url.origin !== rig.server.url,
      (route) => route.abort(),
    );
    await seedStorage(rig.context, session.storage);
  });

  beforeEach(async () => {
    await rig.server.reset();
    page = await rig.context.newPage();
    page.setDefaultTimeout(8000);
    await page.goto(`${rig.server.url}/`);
    screen = checkoutScreen(page);
    await screen.tile('Orange Juice').waitFor();
    // The weighed goods come after the first slice of tiles.
    await page.getByRole('navigation', { name: 'Categories' }).getByRole('button', { name: 'Fresh Produce' }).click();
    await screen.tile('Apples').waitFor();
  });

  afterEach(async () => {
    await page?.close();
  });

  const line = (name) => page.getByRole('listitem', { name, exact: true });
  const stockOf = async (name) => (await catalogueFor(rig.server, session)).find((p) => p.name === name);

  it('sells a weight label read by a reader at the price per kilogram, and the back office takes the fraction', async () => {
    await expectText(screen.tile('Apples').getByText(/ \/ kg$/), '₦1450.00 / kg');
    const before = (await stockOf('Apples')).available_stock;

    // Apples, code 01051, 0.750 kg, from a label scale (prefix 23: grams).
    await page.locator('header h1').click();
    await typeAsReader(page, ean13('230105100750'));
    await until(async () => assert.equal(await textOf(line('Apples').getByLabel('Measured quantity')), '0.750 kg'));
    assert.equal(await line('Apples').getByLabel('Quantity in kg').inputValue(), '0.750');
    await expectText(line('Apples').getByText(/^₦\d/).last(), '₦1087.50');

    await screen.payNow().click();
    await screen.dialog().waitFor({ state: 'visible' });
    await expectText(screen.totalDue(), '₦1087.50');
    await screen.method('cash').click();
    assert.equal(await screen.completeSale(), '₦1087.50');

    await until(async () => {
      const sales = (await rig.server.sales()).filter((sale) => sale.recorded);
      assert.equal(sales.length, 1);
      assert.deepEqual(
        sales[0].sale.products.map((item) => [item.quantity, item.price]),
        [[0.75, 1450]],
      );
      assert.equal(sales[0].sale.total, 1087.5);
    });
    assert.equal((await stockOf('Apples')).available_stock, Math.round((before - 0.75) * 1000) / 1000);
  });

  it('asks for the quantity of a tapped weighed product, and the line takes a new quantity', async () => {
    await screen.tile('Tomatoes').click();
    const dialog = page.locator('#quantity-dialog');
    await dialog.waitFor({ state: 'visible' });
    await dialog.getByLabel(/^Quantity/).fill('1.2345');
    await dialog.getByRole('button', { name: 'Add to Basket' }).click();
    await expectText(dialog.locator('#quantity-error'), 'Enter a quantity in kg with up to three decimals.');
    await dialog.getByLabel(/^Quantity/).fill('1,25');
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'hidden' });
    await expectText(line('Tomatoes').getByLabel('Measured quantity'), '1.250 kg');
    await expectText(line('Tomatoes').getByText(/^₦\d/).last(), '₦1125.00');

    const field = line('Tomatoes').getByLabel('Quantity in kg');
    await field.fill('0.5');
    await field.press('Enter');
    await expectText(line('Tomatoes').getByLabel('Measured quantity'), '0.500 kg');
    await expectText(line('Tomatoes').getByText(/^₦\d/).last(), '₦450.00');
    await expectText(page.getByLabel('Units in basket'), '1');
  });
});
