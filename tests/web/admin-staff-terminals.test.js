import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeTimers } from './fakes.js';
import { fakeAdminApi, ok, refused } from './admin-fakes.js';
import { abilityChoices, checkedAbilities, createStaffScreen } from '../../backoffice/page/script/staff.js';
import { createTerminalsScreen, isStale, qrImage } from '../../backoffice/page/script/terminals.js';
import { createStoresScreen } from '../../backoffice/page/script/stores.js';

const member = {
  id: 4,
  name: 'Ada',
  role: 'cashier',
  store_id: 2,
  email: 'ada@example.com',
  abilities: ['pos:access', 'pos:custom'],
  disabled: false,
  locked: true,
};
const listAnswer = (items) => ok({ items, total: items.length, offset: 0, limit: 50 });

function staffRig(answer = () => ok()) {
  const api = fakeAdminApi((call) =>
    call.method === 'GET'
      ? listAnswer(call.path.startsWith('/stores') ? [{ id: 2, name: 'Main' }] : [member])
      : answer(call),
  );
  const screen = createStaffScreen({ api, timers: new FakeTimers() });
  return { api, screen, changes: () => api.calls.filter((call) => call.method !== 'GET') };
}

describe('staff screen', () => {
  it('adds a member with the PIN typed twice and forgets the PIN once it is sent', async () => {
    const { screen, changes } = staffRig(() => ok({}, 201));
    await screen.start();
    screen.add();
    Object.assign(screen.dialog.fields, { name: 'Bo', email: 'bo@example.com', pin: '2580', pin_again: '2508' });
    await screen.save();
    assert.deepEqual(Object.keys(screen.dialog.errors), ['pin_again']);
    assert.equal(screen.dialog.fields.pin, '', 'a refused PIN is typed again, not kept');
    assert.equal(changes().length, 0);

    const dialog = screen.dialog;
    Object.assign(dialog.fields, { pin: '2580', pin_again: '2580' });
    dialog.fields.abilities.find((choice) => choice.name === 'pos:refunds').checked = true;
    await screen.save();
    assert.deepEqual(changes()[0].body, {
      name: 'Bo',
      email: 'bo@example.com',
      store_id: 2,
      role: 'cashier',
      pin: '2580',
      abilities: ['pos:access', 'pos:transactions', 'pos:offline-sync', 'pos:refunds'],
    });
    assert.equal(screen.dialog, null);
    assert.deepEqual([dialog.fields.pin, dialog.fields.pin_again], ['', '']);
  });

  it('shows a refused PIN change at the field and sends only the PIN', async () => {
    const { screen, changes } = staffRig(() =>
      refused(422, 'The given data was invalid.', { pin: ['that PIN is too easy to guess'] }),
    );
    screen.setPin(member);
    Object.assign(screen.dialog.fields, { pin: '2580', pin_again: '2580' });
    await screen.save();
    assert.deepEqual(changes(), [{ method: 'POST', path: '/staff/4/pin', body: { pin: '2580' } }]);
    assert.equal(screen.dialog.errors.pin, 'that PIN is too easy to guess');
    assert.equal(screen.dialog.fields.pin, '');
  });

  it('keeps abilities this page does not know when it saves the ones it does', async () => {
    const { screen, changes } = staffRig();
    screen.editAbilities(member);
    const choices = screen.dialog.fields.abilities;
    assert.deepEqual(
      choices.map((choice) => [choice.name, choice.checked]),
      [
        ['pos:access', true],
        ['pos:transactions', false],
        ['pos:offline-sync', false],
        ['pos:refunds', false],
        ['pos:custom', true],
      ],
    );
    choices[1].checked = true;
    await screen.save();
    assert.deepEqual(changes()[0], {
      method: 'PUT',
      path: '/staff/4/abilities',
      body: { abilities: ['pos:access', 'pos:transactions', 'pos:custom'] },
    });
    assert.deepEqual(checkedAbilities(abilityChoices(['*'])), ['*']);
  });

  it('names each member’s store, or says it has none or this list lacks it', async () => {
    const { screen } = staffRig();
    await screen.start();
    assert.deepEqual(
      [member, { ...member, store_id: null }, { ...member, store_id: 9 }].map((one) => screen.storeText(one)),
      ['Main', 'Any store', 'Store 9'],
    );
  });

  it('unlocks and disables, and says so only when the back office agrees', async () => {
    let answer = ok({}, 204);
    const { screen, changes } = staffRig(() => answer);
    await screen.unlock(member);
    assert.equal(screen.notice, 'Ada can try their PIN again.');
    answer = refused(404, 'No such staff member.');
    await screen.disable(member);
    assert.equal(screen.notice, 'No such staff member.');
    assert.deepEqual(
      changes().map((call) => call.path),
      ['/staff/4/unlock', '/staff/4/disable'],
    );
  });
});

describe('terminals screen', () => {
  const clock = { now: () => Date.parse('2026-03-01T12:00:00Z') };

  function terminalsRig(answer) {
    const api = fakeAdminApi((call) =>
      call.method === 'GET'
        ? listAnswer(call.path.startsWith('/stores') ? [{ id: 3, name: 'Main' }] : [])
        : answer(call),
    );
    return { api, screen: createTerminalsScreen({ api, clock, timers: new FakeTimers() }) };
  }

  it('shows a new pairing code with its QR image for the chosen store', async () => {
    const png = 'data:image/png;base64,iVBORw0KGgo=';
    const { api, screen } = terminalsRig(() =>
      ok({ code: 'K7Q2-9XPD', expires_at: '2026-03-01T13:00:00+01:00', qr_png: png }, 201),
    );
    await screen.start();
    await screen.newPairing();
    assert.deepEqual(api.calls.at(-1), { method: 'POST', path: '/terminals/pairing', body: { store: 3 } });
    assert.deepEqual(screen.pairing, { code: 'K7Q2-9XPD', expires_at: '2026-03-01T13:00:00+01:00', qr_png: png });
    for (const unsafe of ['javascript:alert(1)', 'https://elsewhere.example/qr.png', 'data:text/html,x', 42]) {
      assert.equal(qrImage(unsafe), '', String(unsafe));
    }
  });

  it('revokes only after the confirmation, and nothing when it is cancelled', async () => {
    const { api, screen } = terminalsRig(() => ok({}, 204));
    const till = { id: 9, name: 'Till 2' };
    screen.askRevoke(till);
    screen.cancelRevoke();
    await screen.confirmRevoke();
    assert.equal(api.calls.length, 0);
    screen.askRevoke(till);
    await screen.confirmRevoke();
    assert.deepEqual(api.calls[0], { method: 'DELETE', path: '/terminals/9', body: undefined });
    assert.match(screen.notice, /Till 2 is revoked/);
  });

  it('marks a terminal silent for more than ten minutes, or never seen', () => {
    const now = clock.now();
    for (const [terminal, stale] of [
      [{ last_seen: '2026-03-01T12:50:00+01:00' }, false],
      [{ last_seen: '2026-03-01T12:49:59+01:00' }, true],
      [{ last_seen: null }, true],
      [{ last_seen: '2026-03-01T11:00:00Z', stale: false }, false],
    ]) {
      assert.equal(isStale(terminal, now), stale, JSON.stringify(terminal));
    }
  });
});

describe('stores screen', () => {
  const branches = [
    { id: 5, name: 'Ikeja', address: '', stores: 1 },
    { id: 6, name: 'Lekki', address: '', stores: 0 },
  ];
  // The fake back office: the stores and branches lists, and `answer` for changes.
  const storesApi = (answer, branchList = branches) =>
    fakeAdminApi(({ method, path }) => {
      if (method !== 'GET') return answer(path);
      return listAnswer(
        path.startsWith('/branches') ? branchList : [{ id: 1, branch_id: 5, name: 'Main', tax_rate: 0.075 }],
      );
    });

  it('sends the tax rate as the fraction of the percentage typed and shows refusals at the fields', async () => {
    let answer = refused(422, 'The given data was invalid.', { currency: ['too long'] });
    const api = storesApi(() => answer);
    let changes = 0;
    const screen = createStoresScreen({ api, onChanged: () => (changes += 1) });
    await screen.start();
    assert.equal(screen.taxText(screen.stores[0]), '7.5%');
    assert.equal(screen.branchText(screen.stores[0]), 'Ikeja');
    screen.edit(screen.stores[0]);
    assert.equal(screen.editing.fields.tax_percent, '7.5');
    screen.editing.fields.tax_percent = '12.5';
    screen.editing.fields.branch_id = '6';
    screen.editing.fields.name = 'Main Street';
    assert.equal(screen.formTitle, 'Edit Main', 'the heading keeps the name it had');
    screen.editing.fields.name = 'Main';
    await screen.save();
    assert.deepEqual(api.calls.at(-1).body, {
      name: 'Main',
      address: '',
      phone: '',
      currency: '',
      tax_rate: '0.125',
      branch_id: 6,
    });
    assert.equal(screen.editing.errors.currency, 'too long');
    assert.equal(changes, 0, 'a refused change changes nothing');
    answer = ok({ store: {} }, 201);
    screen.add();
    screen.editing.fields.name = 'Annex';
    screen.editing.fields.tax_percent = '150';
    await screen.save();
    assert.ok(screen.editing.errors.tax_rate);
    assert.ok(screen.editing.errors.branch_id, 'of two branches the owner chooses one');
    screen.editing.fields.tax_percent = '';
    screen.editing.fields.branch_id = '5';
    await screen.save();
    assert.deepEqual(api.calls.filter((call) => call.method === 'POST').at(-1).body, {
      name: 'Annex',
      address: '',
      phone: '',
      currency: '',
      branch_id: 5,
    });
    assert.equal(screen.editing, null);
    assert.equal(changes, 1, 'the other screens’ store lists are asked for again');
  });

  it('puts a new store in the only branch, and asks for a branch first when there is none', async () => {
    for (const [list, branchId, problem] of [
      [branches.slice(0, 1), '5', undefined],
      [[], '', 'Add a branch first: each store belongs to one.'],
    ]) {
      const api = storesApi(() => ok({ store: {} }, 201), list);
      const screen = createStoresScreen({ api });
      await screen.start();
      screen.add();
      assert.equal(screen.editing.fields.branch_id, branchId);
      screen.editing.fields.name = 'Annex';
      await screen.save();
      assert.equal(screen.editing?.errors.branch_id, problem);
    }
  });

  it('adds and edits a branch, shows a refusal at its field, and reads both lists again after', async () => {
    let answer = refused(400, 'name: The name must not be empty.', { name: ['The name must not be empty.'] });
    const api = storesApi(() => answer);
    let changes = 0;
    const screen = createStoresScreen({ api, onChanged: () => (changes += 1) });
    await screen.start();
    screen.branches.add();
    await screen.saveBranch();
    assert.equal(screen.branches.editing.errors.name, 'Give the branch a name.');
    assert.equal(api.calls.filter((call) => call.method !== 'GET').length, 0, 'a blank name is not sent');
    screen.branches.editing.fields.name = ' Yaba ';
    await screen.saveBranch();
    assert.equal(screen.branches.editing.errors.name, 'The name must not be empty.');
    assert.equal(changes, 0);

    answer = ok({ branch: {} });
    screen.branches.edit(screen.branches.items[1]);
    assert.deepEqual(screen.branches.editing.fields, { name: 'Lekki', address: '' });
    screen.branches.editing.fields.name = 'Lekki Phase 1';
    assert.equal(screen.branches.formTitle, 'Edit the branch Lekki', 'the heading keeps the name it had');
    screen.branches.editing.fields.address = '5 Admiralty Way';
    const reads = api.calls.length;
    await screen.saveBranch();
    assert.deepEqual(api.calls[reads], {
      method: 'PUT',
      path: '/branches/6',
      body: { name: 'Lekki Phase 1', address: '5 Admiralty Way' },
    });
    assert.equal(screen.branches.editing, null);
    assert.equal(screen.notice, 'Saved the branch Lekki Phase 1.');
    assert.equal(changes, 1);
    assert.deepEqual(
      api.calls
        .slice(reads + 1)
        .map((call) => call.path)
        .sort(),
      ['/branches?limit=200', '/stores?limit=200'],
    );
  });
});
