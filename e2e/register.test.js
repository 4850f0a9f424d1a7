// The register screen in Chromium against the reference back office with its
// demo shop: tiles into baskets, several baskets, refusals, search and
// category filter, and both themes (screenshots kept under test-results/).
import { describe, it, before, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ROOT, seedStorage, signIn, until, useRig } from './fixtures.js';
import { tileName } from './checkout-flow.js';

const ARTIFACTS = join(ROOT, 'test-results');

const textOf = async (locator) => (await locator.innerText()).replace(/\s+/g, ' ').trim();
const expectText = (locator, expected) => until(async () => assert.equal(await textOf(locator), expected));

describe('register screen', () => {
  const rig = useRig();
  let storage;
  let page;

  before(async () => {
    storage = (await signIn(rig.server)).storage;
    // Loopback only: the web-font import and anything else stay off the network.
    await rig.context.route(
      (url) => url.origin !== rig.server.url,
      (route) => route.abort(),
    );
    // Every page starts as a freshly signed-in terminal: dark theme, nothing cached.
    await seedStorage(rig.context, storage, { everyLoad: true });
  });

  beforeEach(async () => {
    page = await rig.context.newPage();
    page.setDefaultTimeout(5000);
    await page.goto(`${rig.server.url}/`);
    await tile('Orange Juice').waitFor();
  });

  afterEach(async () => {
    await page?.close();
  });

  const tile = (name) => page.getByRole('region', { name: 'Products' }).getByRole('button', { name: tileName(name) });
  const line = (name) => page.getByRole('listitem', { name, exact: true });
  const lines = () => page.getByRole('list', { name: 'Basket lines' }).getByRole('listitem');
  const toasts = () => page.getByRole('status', { name: 'Notifications' });
  // Runs an action and waits for a toast raised by it (cards already on
  // screen are marked first, so an older toast with the same text never counts).
  async function expectToast(action, pattern) {
    await toasts().evaluate((container) => {
      for (const card of container.children) card.dataset.seen = 'true';
    });
    await action();
    await until(async () =>
      assert.match(await textOf(toasts().locator(':scope > div:not([data-seen])').last()), pattern),
    );
  }
  const figure = (label) => page.locator('aside').getByText(label, { exact: true }).locator('xpath=..');
  const stockOf = (name) => tile(name).getByText(/ left$|^Out of stock$/);
  const tileNames = () =>
    page
      .getByRole('region', { name: 'Products' })
      .getByRole('button')
      .evaluateAll((tiles) => tiles.map((el) => el.getAttribute('aria-label').split(', ')[0]));

  it('shows the demo catalogue with its categories, prices and stock badges', async () => {
    // The header names the store the terminal was set up for.
    await expectText(page.locator('header h1'), 'Ikeja Main Store');
    await until(async () =>
      assert.deepEqual(await page.getByRole('navigation', { name: 'Categories' }).getByRole('button').allInnerTexts(), [
        'All',
        'Drinks',
        'Snacks',
        'Bakery',
        'Dairy',
        'Household',
        'Electronics',
        'Fresh Produce',
      ]),
    );
    await expectText(stockOf('Orange Juice'), '48 left');
    await expectText(stockOf('Chocolate Milk'), '10 left');
    await expectText(stockOf('Green Tea'), 'Out of stock');
    await expectText(tile('Orange Juice').getByText('#P1001'), '#P1001');
    await expectText(tile('Orange Juice').getByText(/^₦/), '₦1200');
    await expectText(page.getByText(/^Active: /), 'Active: Customer 1');
    await expectText(figure('Tax (0%)'), 'Tax (0%) ₦0.00');
    assert.equal(await page.getByRole('button', { name: 'Pay Now (F9)' }).isDisabled(), true);
  });

  it('fills two baskets, switches between them, deletes one and clears the other', async () => {
    await tile('Orange Juice').click();
    await tile('Orange Juice').click();
    await expectText(line('Orange Juice').getByLabel('Quantity', { exact: true }), '2');
    await expectText(line('Orange Juice').getByText(/each$/), '₦1200.00 each');
    await expectText(stockOf('Orange Juice'), '46 left');
    await expectText(page.getByLabel('Units in basket'), '2');
    await expectText(figure('Total Amount'), 'Total Amount ₦2400.00');
    assert.equal(await page.getByRole('button', { name: 'Pay Now (F9)' }).isEnabled(), true);
    await page.getByPlaceholder('Phone Number...').fill('0803 555 0101');

    await expectToast(() => page.getByTitle('Create New Cart').click(), /New Cart Started a new customer basket\./);
    await expectText(page.getByText(/^Active: /), 'Active: Customer 2');
    await page.getByText('Cart is currently empty').waitFor();
    assert.equal(await page.getByPlaceholder('Phone Number...').inputValue(), '');
    await tile('Cola').click();
    await expectText(stockOf('Cola'), '119 left');
    await until(async () =>
      assert.deepEqual(await lines().evaluateAll((els) => els.map((el) => el.getAttribute('aria-label'))), ['Cola']),
    );

    await page.getByRole('button', { name: 'Basket 1', exact: true }).click();
    await expectText(page.getByText(/^Active: /), 'Active: Customer 1');
    await until(async () =>
      assert.deepEqual(await lines().evaluateAll((els) => els.map((el) => el.getAttribute('aria-label'))), [
        'Orange Juice',
      ]),
    );
    assert.equal(await page.getByPlaceholder('Phone Number...').inputValue(), '0803 555 0101');

    // Deleting the other basket gives its units back and leaves this one as it is.
    await expectToast(() => page.getByTitle('Delete cart').nth(1).click(), /Cart Deleted Basket 2 has been removed\./);
    await expectText(stockOf('Cola'), '120 left');
    assert.equal(await page.getByRole('button', { name: 'Basket 2', exact: true }).count(), 0);
    await expectText(line('Orange Juice').getByLabel('Quantity', { exact: true }), '2');
    assert.equal(await page.getByPlaceholder('Phone Number...').inputValue(), '0803 555 0101');

    await expectToast(() => page.getByTitle('Delete cart').click(), /Cannot Delete You must keep at least one cart\./);

    await expectToast(
      () => page.getByRole('button', { name: 'Clear' }).click(),
      /Cart Cleared Shopping cart has been reset\./,
    );
    await page.getByText('Cart is currently empty').waitFor();
    await expectText(stockOf('Orange Juice'), '48 left');
    assert.equal(await page.getByPlaceholder('Phone Number...').inputValue(), '');
    assert.equal(await page.getByRole('button', { name: 'Pay Now (F9)' }).isDisabled(), true);
  });

  it('refuses a sold-out product and quantities beyond the stock, packs included', async () => {
    await expectToast(
      () => tile('Green Tea').click(),
      /Out of Stock Green Tea is currently out of stock or already reserved by a queued offline sale\./,
    );
    assert.equal(await lines().count(), 0);

    // 5 in stock, a pack of 6: refused, and the pack counter does not move.
    await tile('Pineapple Juice').click();
    await expectToast(
      () => line('Pineapple Juice').getByLabel('Add one Pack of 6').click(),
      /Stock Limit Cannot exceed available stock limit\./,
    );
    await expectText(line('Pineapple Juice').getByLabel('Quantity', { exact: true }), '1');
    await expectText(line('Pineapple Juice').getByLabel('Pack of 6 count'), '0');

    // A pack taken counts; the line's own minus stops at the packed units.
    await tile('Orange Juice').click();
    const juice = line('Orange Juice');
    await juice.getByLabel('Add one Pack of 6').click();
    await expectText(juice.getByLabel('Quantity', { exact: true }), '7');
    await expectText(juice.getByLabel('Pack of 6 count'), '1');
    await expectText(stockOf('Orange Juice'), '41 left');
    await juice.getByLabel('Decrease quantity').click();
    await expectText(juice.getByLabel('Quantity', { exact: true }), '6');
    assert.equal(await juice.getByLabel('Decrease quantity').isDisabled(), true);
    await juice.getByLabel('Remove one Pack of 6').click();
    await until(async () => assert.equal(await juice.count(), 0));
    await expectText(stockOf('Orange Juice'), '48 left');

    await page.getByRole('button', { name: 'Dairy', exact: true }).click();
    await tile('Cream').click();
    await tile('Cream').click();
    await expectText(stockOf('Cream'), 'Out of stock');
    await expectToast(
      () => line('Cream').getByLabel('Increase quantity').click(),
      /Stock Limit Cannot exceed available stock limit\./,
    );
    await expectText(line('Cream').getByLabel('Quantity', { exact: true }), '2');
  });

  it('narrows the grid by search text and category', async () => {
    const search = page.getByPlaceholder('Search product name or price...');
    await search.fill('  JUICE ');
    await until(async () => assert.deepEqual(await tileNames(), ['Orange Juice', 'Pineapple Juice']));

    await page.getByRole('button', { name: 'Bakery', exact: true }).click();
    await page.getByText('No products found').waitFor();
    await page.getByText('Try adjusting your category filter or search query.').waitFor();

    await search.fill('');
    await until(async () =>
      assert.deepEqual(await tileNames(), [
        'Sliced Bread',
        'Meat Pie',
        'Croissant',
        'Doughnut',
        'Sausage Roll',
        'Baguette',
        'Cupcake',
        'Chocolate Cake',
        'Pancake Mix',
        'Bagel',
      ]),
    );

    // The barcode is searched as it is, the price with two decimals.
    await page.getByRole('button', { name: 'All', exact: true }).click();
    await search.fill('6150000001006');
    await until(async () => assert.deepEqual(await tileNames(), ['Ground Coffee']));
    await search.fill('3800.00');
    await until(async () => assert.deepEqual(await tileNames(), ['Ground Coffee']));
  });

  it('draws the grid in slices as it scrolls, so every product can be reached', async () => {
    const grid = page.getByRole('region', { name: 'Products' });
    const tiles = grid.getByRole('button');
    const drawn = await tiles.count();
    assert.ok(drawn > 0 && drawn < 64, `first slice: ${drawn} of 64 tiles`);
    await until(async () => {
      await grid.evaluate((el) => {
        el.scrollTop = el.scrollHeight;
      });
      assert.equal(await tiles.count(), 64);
    }, 10_000);
    assert.equal((await tileNames()).at(-1), 'Palm Oil');

    // A new search starts again from the top with one slice.
    await page.getByPlaceholder('Search product name or price...').fill('e');
    await until(async () => assert.equal(await tiles.count(), drawn));
    assert.equal(await grid.evaluate((el) => el.scrollTop), 0);
  });

  it('switches between the dark and the light theme (screenshots in test-results/)', async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    await tile('Orange Juice').click();
    await tile('Croissant').click();
    await tile('Croissant').click();
    const settle = async () => {
      await page.mouse.move(640, 795);
      await page.getByRole('region', { name: 'Products' }).evaluate((el) => {
        el.scrollTop = 0;
      });
    };
    await settle();
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

    assert.equal(await page.evaluate(() => document.documentElement.className), 'h-full dark');
    await until(async () => assert.equal(await background(), 'rgb(15, 15, 26)'));
    await page.screenshot({ path: join(ARTIFACTS, 'register-dark.png') });

    await page.getByTitle('Toggle Theme').click();
    await settle();
    assert.equal(await page.evaluate(() => document.documentElement.className), 'h-full light');
    await until(async () => assert.equal(await background(), 'rgb(248, 249, 250)'));
    assert.equal(await page.evaluate(() => localStorage.getItem('pos_theme')), 'light');
    await page.screenshot({ path: join(ARTIFACTS, 'register-light.png') });
  });
});
