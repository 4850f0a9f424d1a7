// The owner's staff and terminals screens against the real back office: a
// PIN set in the page signs a register in, a register revoked in the page is
// refused, and the owner API's guards hold.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pairTerminal, signIn, until, useRig } from './fixtures.js';
import { REGISTER_ABILITIES } from '../tests/support/backoffice.js';
import { OWNER, addUser, openAdmin, sharedDatabase, signInAs } from './admin-flow.js';

async function login(server, email, pin, terminalToken) {
  const response = await fetch(`${server.apiUrl}/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: JSON.stringify({ email, password: pin, terminal_token: terminalToken, abilities: REGISTER_ABILITIES }),
  });
  return { status: response.status, body: await response.json().catch(() => ({})) };
}

describe('owner staff and terminals screens', () => {
  const db = sharedDatabase();
  const rig = useRig({ server: { db, page: false } });
  let page;

  before(async () => {
    await addUser(db, OWNER);
    page = await openAdmin(rig, '#/staff');
    await signInAs(page, OWNER);
  });

  after(async () => {
    await page?.close();
  });

  it('sets a PIN, typed twice, that then signs a register in', async () => {
    const member = rig.server.staff[0];
    const { terminal_token } = await pairTerminal(rig.server, {
      code: await rig.server.newPairingCode(),
      fingerprint: 'pin-test',
    });
    await page.goto(`${rig.server.url}/admin/#/staff`);
    await page.getByRole('button', { name: `Set PIN for ${member.name}`, exact: true }).click();
    const dialog = page.getByRole('dialog', { name: `New PIN for ${member.name}` });
    await dialog.getByLabel('PIN (4 digits)').fill('2580');
    await dialog.getByLabel('The PIN again').fill('2508');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await until(async () => assert.equal(await dialog.getByText('The two PINs differ.').isVisible(), true));
    await dialog.getByLabel('PIN (4 digits)').fill('2580');
    await dialog.getByLabel('The PIN again').fill('2580');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await until(async () => assert.equal(await dialog.isVisible(), false));
    assert.notEqual(
      (await login(rig.server, member.email, member.pin, terminal_token)).body.success,
      true,
      'the old PIN no longer signs in',
    );
    const signedIn = await login(rig.server, member.email, '2580', terminal_token);
    assert.equal(signedIn.body.success, true, JSON.stringify(signedIn.body));
  });

  it('shows a pairing code as text and QR image, and revokes a register after a confirmation', async () => {
    await page.goto(`${rig.server.url}/admin/#/terminals`);
    const screen = page.locator('#screen-terminals');
    await screen.getByRole('button', { name: 'New pairing code' }).click();
    const code = (await screen.locator('#pairing-code').innerText()).trim();
    assert.notEqual(code, '');
    const qr = screen.getByRole('img', { name: `QR code of the pairing code ${code}` });
    await until(async () => assert.ok(await qr.evaluate((img) => img.complete && img.naturalWidth > 0)));
    // A member whose PIN the test before left alone.
    const terminal = await signIn(rig.server, {
      staff: rig.server.staff.at(-1),
      terminal: await pairTerminal(rig.server, { code, fingerprint: 'revoke-test' }),
    });
    const name = terminal.storage.terminal_name;
    await screen.getByRole('button', { name: 'Done' }).click();
    await screen.getByRole('button', { name: `Revoke ${name}`, exact: true }).click();
    const confirm = page.getByRole('alertdialog', { name: `Revoke ${name}?` });
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    const still = await fetch(`${rig.server.apiUrl}/products/all`, {
      headers: { Authorization: `Bearer ${terminal.token}` },
    });
    assert.equal(still.status, 200, 'cancelled: the register still works');
    await screen.getByRole('button', { name: `Revoke ${name}`, exact: true }).click();
    await confirm.getByRole('button', { name: 'Revoke' }).click();
    await until(async () => {
      const refused = await fetch(`${rig.server.apiUrl}/products/all`, {
        headers: { Authorization: `Bearer ${terminal.token}` },
      });
      assert.equal(refused.status, 401);
    });
  });

  it('refuses a change without the CSRF token, and a register token under /admin/api/', async () => {
    const member = rig.server.staff.at(-1);
    const answer = await page.evaluate(async () => {
      const staff = await (await fetch('/admin/api/staff')).json();
      const id = staff.items[staff.items.length - 1].id;
      const refused = await fetch(`/admin/api/staff/${id}/disable`, { method: 'POST' });
      const after = await (await fetch('/admin/api/staff')).json();
      return { status: refused.status, disabled: after.items.find((item) => item.id === id).disabled };
    });
    assert.deepEqual(answer, { status: 403, disabled: false });
    const terminal = await signIn(rig.server, { staff: member });
    for (const token of [terminal.token, terminal.terminal_token]) {
      const response = await fetch(`${rig.server.url}/admin/api/products`, {
        headers: { Authorization: `Bearer ${token}` },
      });
      assert.equal(response.status, 401);
    }
  });
});
