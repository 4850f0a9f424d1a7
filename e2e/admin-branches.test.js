// The owner's stores screen against the real back office: a branch added by
// keyboard, a store added in it, and a register being set up afterwards
// receives both; the staff list says who works where in what role.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pairTerminal, until, useRig } from './fixtures.js';
import { OWNER, addUser, command, openAdmin, sharedDatabase, signInAs } from './admin-flow.js';

const cellsOf = (row) => row.locator('td').allInnerTexts();

describe('owner stores and branches screen', () => {
  const db = sharedDatabase();
  const rig = useRig({ server: { db, page: false } });
  let page;

  before(async () => {
    await addUser(db, OWNER);
    page = await openAdmin(rig, '#/stores');
    await signInAs(page, OWNER);
  });

  after(async () => {
    await page?.close();
  });

  it('adds a branch and a store in it, which a register set up afterwards receives', async () => {
    const screen = page.locator('#screen-stores');
    const branchRows = screen.getByRole('region', { name: 'Branches list' }).locator('tbody tr');
    await branchRows.first().waitFor();
    const branchesBefore = await branchRows.count();

    await screen.getByRole('button', { name: 'Add a branch' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add a branch' });
    await until(async () => assert.equal(await page.evaluate(() => document.activeElement?.id), 'branch-name'));
    // A blank name is refused at its field; nothing is sent.
    await page.keyboard.press('Enter');
    await until(async () =>
      assert.equal(await dialog.locator('#branch-name-error').innerText(), 'Give the branch a name.'),
    );
    assert.equal(await dialog.getByLabel('Name').getAttribute('aria-invalid'), 'true');
    await page.keyboard.type('Yaba Branch');
    await page.keyboard.press('Tab');
    await page.keyboard.type('3 Herbert Macaulay Way, Yaba');
    await page.keyboard.press('Enter');
    await until(async () => assert.equal(await dialog.isVisible(), false));
    await until(async () => assert.equal(await branchRows.count(), branchesBefore + 1));
    assert.deepEqual((await cellsOf(branchRows.last())).slice(0, 3), [
      'Yaba Branch',
      '3 Herbert Macaulay Way, Yaba',
      '0',
    ]);

    await screen.getByRole('button', { name: 'Add a store' }).click();
    const form = page.getByRole('dialog', { name: 'Add a store' });
    await form.getByLabel('Name').fill('Yaba Corner');
    await form.getByLabel('Branch').selectOption({ label: 'Yaba Branch' });
    await form.getByLabel('Tax rate (%)').fill('7.5');
    await form.getByRole('button', { name: 'Save' }).click();
    await until(async () => assert.equal(await form.isVisible(), false));
    const storeRow = screen
      .getByRole('region', { name: 'Stores list' })
      .locator('tbody tr', { hasText: 'Yaba Corner' });
    await until(async () => assert.deepEqual((await cellsOf(storeRow)).slice(0, 2), ['Yaba Corner', 'Yaba Branch']));
    await until(async () => assert.equal((await cellsOf(branchRows.last()))[2], '1'));

    const { activation } = await pairTerminal(rig.server, {
      code: await rig.server.newPairingCode(),
      fingerprint: 'branch-test',
    });
    const branch = activation.branches.find((record) => record.name === 'Yaba Branch');
    assert.ok(branch, JSON.stringify(activation.branches));
    assert.equal(branch.address, '3 Herbert Macaulay Way, Yaba');
    const store = activation.stores.find((record) => record.name === 'Yaba Corner');
    assert.equal(store?.branch_id, branch.id, JSON.stringify(activation.stores));
    assert.equal(store.tax_rate, 0.075);
    assert.match(await command(db, ['branches', 'list']), /Yaba Branch\s+3 Herbert Macaulay Way, Yaba\s+1\n/);
  });

  it('renames a branch, which its stores show, and closes the form on Escape without a change', async () => {
    const screen = page.locator('#screen-stores');
    await screen.getByRole('button', { name: 'Edit the branch Yaba Branch', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit the branch Yaba Branch' });
    await dialog.getByLabel('Name').fill('Yaba Mainland');
    await page.keyboard.press('Escape');
    await until(async () => assert.equal(await dialog.isVisible(), false));
    assert.equal(
      await screen.getByRole('button', { name: 'Edit the branch Yaba Branch', exact: true }).isVisible(),
      true,
    );

    await screen.getByRole('button', { name: 'Edit the branch Yaba Branch', exact: true }).click();
    await dialog.getByLabel('Name').fill('Yaba Mainland');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await until(async () => assert.equal(await screen.getByText('Saved the branch Yaba Mainland.').isVisible(), true));
    const storeRow = screen
      .getByRole('region', { name: 'Stores list' })
      .locator('tbody tr', { hasText: 'Yaba Corner' });
    await until(async () => assert.equal((await cellsOf(storeRow))[1], 'Yaba Mainland'));
  });

  it('lists each staff member with their role and store', async () => {
    const stores = await page.evaluate(async () => (await (await fetch('/admin/api/stores')).json()).items);
    const yaba = stores.find((store) => store.name === 'Yaba Corner');
    await command(
      db,
      [
        'staff',
        'add',
        '--store',
        String(yaba.id),
        '--name',
        'Bisi Yaba',
        '--email',
        'bisi@shop.test',
        '--role',
        'Cashier',
      ],
      '4821\n',
    );
    await page.goto(`${rig.server.url}/admin/#/staff`);
    const rowOf = (email) => page.locator('#screen-staff tbody tr', { hasText: email });
    await rowOf('bisi@shop.test').waitFor();
    assert.deepEqual((await cellsOf(rowOf('bisi@shop.test'))).slice(0, 3), ['Bisi Yaba', 'Cashier', 'Yaba Corner']);
    // The demo's members are tied to no store: they sign in at any.
    const demo = rig.server.staff[0];
    assert.deepEqual((await cellsOf(rowOf(demo.email))).slice(0, 3), [demo.name, demo.role, 'Any store']);
  });
});
