import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FINGERPRINT_KEY, signInSteps, terminalFingerprint } from '../../web/script/sign-in.js';
import { READER_BURST } from '../../web/script/reader-burst.js';
import { fakePlatform, keyEvent } from './fakes.js';
import { fakeCamera } from './camera-fixture.js';
import {
  ACTIVE,
  ANN,
  BEN,
  BRANCH,
  OTHER_BRANCH,
  STORE,
  BACK_STORE,
  idle,
  makeTerminal,
  requests,
  response,
  settle,
  setUp,
  signedIn,
  toastTitles,
  tones,
} from './register-fixture.js';

// The requests that carry a body (sign-ins); a signed-in terminal also asks
// for what changed in the catalogue.
const signInPosts = (fetch) => fetch.calls.filter((call) => call.body !== undefined);

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// The blocks shown, as a sorted list of names.
function shown(steps) {
  return Object.entries(steps)
    .filter(([, on]) => on)
    .map(([name]) => name)
    .sort();
}

describe('overlay steps from the session store', () => {
  const paired = { terminal_token: 'key', is_activated: false, branches: [], stores: [], staffs: [] };
  const loaded = { ...paired, branches: [BRANCH, OTHER_BRANCH], stores: [STORE, BACK_STORE], staffs: [ANN, BEN] };
  const cases = [
    ['no session store yet', null, []],
    ['no terminal key', { terminal_token: '' }, ['pairing']],
    [
      'rejected session without terminal key',
      { terminal_token: '', session_status: 'reauth_required' },
      ['pairing', 'reauth'],
    ],
    ['terminal key, lists empty, nothing chosen', paired, ['activation', 'branches', 'setup']],
    ['lists loaded, no branch chosen', loaded, ['branches', 'setup']],
    ['branch chosen, no store', { ...loaded, branche: BRANCH }, ['setup', 'stores']],
    ['store chosen, staff list loaded', { ...loaded, branche: BRANCH, store: STORE }, ['setup', 'staff']],
    ['all three chosen', { ...loaded, branche: BRANCH, store: STORE, staff: ANN }, ['pin', 'setup']],
    [
      'all chosen, session rejected',
      { ...loaded, branche: BRANCH, store: STORE, staff: ANN, session_status: 'reauth_required' },
      ['pin', 'reauth', 'setup'],
    ],
    ['a record without a name is not a choice', { ...loaded, branche: { id: 1, name: '' } }, ['branches', 'setup']],
    ['activated flag set: no setup steps', { ...loaded, is_activated: true }, []],
    // A store with no staff: nothing to choose, so activation is offered again.
    [
      'store chosen, staff list empty',
      { ...loaded, staffs: [], branche: BRANCH, store: STORE },
      ['activation', 'setup'],
    ],
    // After a restart the branches and stores are gone (memory only) but the
    // staff list is stored: activation is offered again instead of nothing.
    ['restart before the branch choice', { ...paired, staffs: [ANN] }, ['activation', 'branches', 'setup']],
    [
      'restart between branch and store choice',
      { ...paired, staffs: [ANN], branche: BRANCH },
      ['activation', 'setup', 'stores'],
    ],
    [
      'restart after every choice',
      { ...paired, staffs: [ANN], branche: BRANCH, store: STORE, staff: ANN },
      ['pin', 'setup'],
    ],
  ];
  for (const [name, store, expected] of cases) {
    it(name, () => assert.deepEqual(shown(signInSteps(store)), expected));
  }
});

describe('overlay after start-up', () => {
  const cases = [
    ['fresh terminal', {}, true, ['pairing']],
    ['paired, not activated', { terminal_token: 'term-key' }, true, ['activation', 'branches', 'setup']],
    ['set up, signed out', setUp(), true, ['pin', 'setup']],
    ['signed in and unlocked', signedIn(), false, ['pin', 'setup']],
    ['signed in, locked', signedIn({ pos_is_locked: 'true' }), true, ['pin', 'setup']],
    ['signed out before the restart: pairing again', setUp({ terminal_token: undefined }), true, ['pairing']],
  ];
  for (const [name, storage, overlay, steps] of cases) {
    it(`${name}: overlay ${overlay ? 'shown' : 'hidden'}`, () => {
      const clean = Object.fromEntries(Object.entries(storage).filter(([, v]) => v !== undefined));
      const { app } = makeTerminal({ storage: clean });
      assert.equal(!app.isAuthenticated || app.is_locked, overlay);
      assert.deepEqual(shown(app.signInSteps), steps);
    });
  }
});

describe('terminal fingerprint', () => {
  it('is made once as a UUID, stored, and reused', () => {
    const platform = fakePlatform();
    const first = terminalFingerprint(platform);
    assert.match(first, UUID);
    assert.equal(platform.storage.getItem(FINGERPRINT_KEY), first);
    assert.equal(terminalFingerprint(platform), first);
  });

  it('keeps a stored value, and is made without randomUUID where the web view has none', () => {
    const kept = fakePlatform({ storage: { [FINGERPRINT_KEY]: 'fp-from-an-earlier-pairing' } });
    assert.equal(terminalFingerprint(kept), 'fp-from-an-earlier-pairing');
    const platform = fakePlatform({ randomUUID: undefined });
    const made = terminalFingerprint(platform);
    assert.match(made, UUID);
    assert.equal(platform.storage.getItem(FINGERPRINT_KEY), made);
  });
});

describe('pairing', () => {
  const paired = {
    'POST /auth/register-device': () => response(200, { success: true, key: 'new-key', terminal_name: 'Till 9' }),
  };

  it('sends a typed code with the fingerprint; an accepted code leads to activation', async () => {
    const { app, fetch, storage } = makeTerminal({ routes: paired });
    app.pairingCodeText = '  abcd-ef12 ';
    app.init_register_device();
    assert.equal(app.isLoggingIn, true);
    await settle();
    assert.equal(app.isLoggingIn, false);
    assert.deepEqual(fetch.calls[0].body, {
      code: { raw: 'abcd-ef12', productUuid: '#abcd-ef12', labelUuid: null }, // parsed as the camera's read is
      is_safe: false,
      finger_print: storage.getItem(FINGERPRINT_KEY),
      client: 'tarvik-pos',
      runtime: 'browser',
    });
    assert.match(fetch.calls[0].body.finger_print, UUID);
    assert.equal(app.authStore.terminal_token, 'new-key');
    assert.equal(app.pairingCodeText, '');
    assert.equal(app.loginGeneralError, '');
    assert.deepEqual(shown(app.signInSteps), ['activation', 'branches', 'setup']);
  });

  it('inside the shell is safe, names the shell and keeps the fingerprint across requests', async () => {
    const refusing = { 'POST /auth/register-device': () => response(422, { message: 'Nope', errors: {} }) };
    const { app, fetch } = makeTerminal({
      routes: refusing,
      platform: { shell: { shell: 'tarvik-pos', name: 'Tarvik-POS' } },
    });
    await app.request_actication({ raw: 'A', productUuid: '#A', labelUuid: null });
    await app.request_actication({ raw: 'B', productUuid: '#B', labelUuid: null });
    const [first, second] = fetch.calls.map((call) => call.body);
    assert.deepEqual(
      [first.is_safe, first.runtime, first.code],
      [true, 'tarvik-pos', { raw: 'A', productUuid: '#A', labelUuid: null }],
    );
    assert.equal(second.finger_print, first.finger_print);
  });

  it('parses a typed code the way scanned codes are parsed', async () => {
    const { app, fetch } = makeTerminal({ routes: paired });
    app.pairingCodeText = 'https://pair.example/t#ABCD-EF12';
    await app.init_register_device();
    assert.deepEqual(fetch.calls[0].body.code, {
      raw: 'https://pair.example/t#ABCD-EF12',
      productUuid: '#ABCD-EF12',
      labelUuid: null,
    });
  });

  it('says why a typed code was refused and keeps it for correction; a camera read stays silent', async () => {
    const refusing = {
      'POST /auth/register-device': () =>
        response(422, {
          message: 'This pairing code is not valid, was already used or has expired.',
          errors: { code: ['x'] },
        }),
    };
    const { app, platform } = makeTerminal({ routes: refusing });
    app.pairingCodeText = 'WRNG-CODE';
    await app.init_register_device();
    assert.equal(app.loginGeneralError, 'This pairing code is not valid, was already used or has expired.');
    assert.equal(app.pairingCodeText, 'WRNG-CODE');
    assert.deepEqual(tones(platform), ['error']);
    assert.deepEqual(shown(app.signInSteps), ['pairing']);

    app.loginGeneralError = '';
    await app.request_actication({ raw: 'WRNG-CODE', productUuid: null, labelUuid: null });
    assert.equal(app.loginGeneralError, '');
    assert.equal(app.isLoggingIn, false);
  });

  it('offline, a typed code is refused without a request', async () => {
    const { app, fetch } = makeTerminal({ online: false, routes: paired });
    app.pairingCodeText = 'ABCD-EF12';
    await app.init_register_device();
    assert.equal(fetch.calls.length, 0);
    assert.equal(app.loginGeneralError, 'Terminal is offline.');
  });

  it('without a typed code starts the camera in registration mode one second after the press', () => {
    const { app, platform } = makeTerminal();
    const starts = [];
    app.startCameraScan = (registration) => starts.push([registration, app.isLoggingIn]);
    app.loginGeneralError = 'old';
    app.init_register_device();
    assert.equal(app.loginGeneralError, '');
    assert.equal(app.isLoggingIn, true);
    app.init_register_device(); // ignored while the first press is pending
    platform.timers.advance(999);
    assert.deepEqual(starts, []);
    platform.timers.advance(1);
    assert.deepEqual(starts, [[true, true]]);
    assert.equal(app.isLoggingIn, false);
  });
});

describe('pairing by camera', () => {
  const paired = { 'POST /auth/register-device': () => response(200, { success: true, key: 'new-key' }) };
  const preview = (camera) => camera.previews['device-register-preview'];

  it('reads the printed code in the pairing preview, pairs with it and lets the camera go', async () => {
    const camera = fakeCamera({ frames: [null, { data: '  ABCD-EF12 ' }] });
    const { app, platform, fetch } = makeTerminal({ platform: { camera: camera.platform }, routes: paired });
    app.init_register_device();
    platform.timers.advance(1000);
    await settle();
    assert.equal(preview(camera).srcObject, app.cameraStream);
    assert.deepEqual([app.cameraScannerEnabled, app.cameraStatus], [true, 'Scanning for QR codes and barcodes...']);
    assert.equal(fetch.calls.length, 0, 'nothing read yet');
    platform.timers.advance(300);
    await settle();
    assert.deepEqual(fetch.calls[0].body.code, { raw: 'ABCD-EF12', productUuid: '#ABCD-EF12', labelUuid: null });
    assert.equal(app.authStore.terminal_token, 'new-key');
    assert.equal(camera.tracks[0].stopped, true, 'the camera is released once paired');
    assert.deepEqual([app.cameraScannerEnabled, preview(camera).srcObject], [false, null]);
    assert.deepEqual(app.cart, [], 'a pairing code is never looked up as a product');
    platform.timers.advance(3000);
    assert.equal(camera.tracks.length, 1, 'nothing reopens the camera');
  });

  it('a refused code keeps the camera open until the next press stops it', async () => {
    const refusing = { 'POST /auth/register-device': () => response(422, { message: 'Nope', errors: {} }) };
    const camera = fakeCamera({ frames: [{ data: 'WRNG-CODE' }] });
    const { app, platform } = makeTerminal({ platform: { camera: camera.platform }, routes: refusing });
    app.init_register_device();
    platform.timers.advance(1000);
    await settle();
    await settle();
    assert.deepEqual(
      [app.authStore.terminal_token || '', app.loginGeneralError, camera.tracks[0].stopped],
      ['', '', false],
    );
    app.init_register_device();
    platform.timers.advance(1000);
    assert.deepEqual([camera.tracks[0].stopped, app.cameraScannerEnabled, camera.tracks.length], [true, false, 1]);
  });

  it('a typed code accepted while the camera runs turns the camera off', async () => {
    const camera = fakeCamera();
    const { app } = makeTerminal({ platform: { camera: camera.platform }, routes: paired });
    await app.startCameraScan(true);
    app.pairingCodeText = 'ABCD-EF12';
    await app.init_register_device();
    assert.equal(app.authStore.terminal_token, 'new-key');
    assert.deepEqual([camera.tracks[0].stopped, app.cameraScannerEnabled], [true, false]);
  });

  it('without camera access, says so and points to the code field', async () => {
    const camera = fakeCamera();
    delete camera.platform.mediaDevices.getUserMedia;
    const { app } = makeTerminal({ platform: { camera: camera.platform } });
    await app.startCameraScan(true);
    assert.equal(app.cameraError, 'Camera access is not supported on this system.');
    assert.deepEqual(
      app.toasts.map((t) => [t.title, t.message]),
      [['Camera Not Available', 'Check camera permissions or type the pairing code.']],
    );
  });
});

describe('activation and the choices', () => {
  it('loads the lists, starts the catalogue load, and stores each choice', async () => {
    const { app, fetch, storage } = makeTerminal({
      storage: { terminal_token: 'term-key' },
      routes: {
        'POST /auth/device-activation': () => response(200, ACTIVE),
        'GET /products/all': () => response(200, { success: true, data: [] }),
      },
    });
    await app.activate_and_load_data();
    await settle();
    assert.deepEqual(requests(fetch), ['POST /auth/device-activation', 'GET /products/all']);
    assert.deepEqual(shown(app.signInSteps), ['branches', 'setup']);

    app.set_device_branche(OTHER_BRANCH);
    assert.deepEqual(shown(app.signInSteps), ['setup', 'stores']);
    assert.deepEqual(app.authStore.stores, [STORE, BACK_STORE]);
    app.set_device_store(BACK_STORE);
    assert.deepEqual(shown(app.signInSteps), ['setup', 'staff']);
    app.set_device_user(BEN);
    assert.deepEqual(shown(app.signInSteps), ['pin', 'setup']);
    assert.deepEqual(
      [storage.json('branche'), storage.json('store'), storage.json('staff')],
      [OTHER_BRANCH, BACK_STORE, BEN],
    );
  });

  it('a "pairing" answer sends the overlay back to the pairing form', async () => {
    const { app } = makeTerminal({
      storage: { terminal_token: 'term-key' },
      routes: { 'POST /auth/device-activation': () => response(200, { success: false, status: 'pairing' }) },
    });
    await app.activate_and_load_data();
    assert.deepEqual(shown(app.signInSteps), ['pairing']);
  });

  it('a restart between activation and the store choice offers activation again, which brings the stores back', async () => {
    const routes = {
      'POST /auth/device-activation': () => response(200, ACTIVE),
      'GET /products/all': () => response(200, { success: true, data: [] }),
    };
    const { storage } = makeTerminal({ storage: { terminal_token: 'term-key' }, routes });
    const before = makeTerminal({ storage, routes }).app;
    await before.activate_and_load_data();
    before.set_device_branche(BRANCH);

    const { app } = makeTerminal({ storage, routes });
    assert.deepEqual(app.authStore.stores, []);
    assert.deepEqual(shown(app.signInSteps), ['activation', 'setup', 'stores']);
    await app.activate_and_load_data();
    assert.deepEqual(shown(app.signInSteps), ['setup', 'stores']);
    app.set_device_store(STORE);
    app.set_device_user(ANN);
    assert.deepEqual(shown(app.signInSteps), ['pin', 'setup']);
  });
});

describe('the control each step hands the focus to', () => {
  it('moves from the pairing field to activation, each list and the PIN pad, and lets go once signed in', async () => {
    let paired = false;
    const { app } = makeTerminal({
      routes: {
        'POST /auth/register-device': () => {
          paired = true;
          return response(200, { success: true, key: 'term-key' });
        },
        'POST /auth/device-activation': () => response(200, ACTIVE),
        'GET /products/all': () => response(200, { success: true, data: [] }),
        'POST /auth/login': () =>
          response(200, { success: true, data: { token: 'tok', user: ANN, abilities: ['pos:access'] } }),
      },
    });
    const seen = [app.signInFocus];
    app.pairingCodeText = 'ABCD-EF12';
    const pairing = app.init_register_device();
    seen.push(app.signInFocus);
    await pairing;
    assert.equal(paired, true);
    seen.push(app.signInFocus);
    await app.activate_and_load_data();
    seen.push(app.signInFocus);
    app.set_device_branche(BRANCH);
    seen.push(app.signInFocus);
    app.set_device_store(STORE);
    seen.push(app.signInFocus);
    app.set_device_user(ANN);
    seen.push(app.signInFocus);
    for (const key of '1234') app.pin_input(key);
    seen.push(app.signInFocus);
    await idle(app);
    assert.equal(app.isAuthenticated, true);
    seen.push(app.signInFocus);
    assert.deepEqual(seen, ['pairing', null, 'activation', 'branches', 'stores', 'staff', 'pin', null, null]);
  });

  it('gives the PIN pad the focus on a locked terminal, not while the pad itself is locked', () => {
    assert.equal(makeTerminal({ storage: signedIn({ pos_is_locked: 'true' }) }).app.signInFocus, 'pin');
    const { app } = makeTerminal({ storage: setUp() });
    app.pinLockLeftMs = 60_000;
    assert.equal(app.signInFocus, null);
  });
});

describe('PIN pad', () => {
  const accepting = {
    'POST /auth/login': (body) =>
      body.password === '1234'
        ? response(200, { success: true, data: { token: 'tok', user: ANN, abilities: ['*'] } })
        : response(422, { message: 'The PIN is not correct.', errors: { password: ['The PIN is not correct.'] } }),
  };

  const cases = [
    { keys: ['1', '2', 'C'], entry: '', sent: [], error: '' },
    { keys: ['1', '2', '3', '4'], entry: '', sent: ['1234'], error: '' },
    { keys: ['1', '2', '3'], entry: '123', sent: [], error: '' },
    { keys: ['9', '9', '✓'], entry: '', sent: ['99'], error: 'The PIN is not correct.' },
    { keys: ['✓'], entry: '', sent: [], error: 'Password is required.' },
    { keys: ['x', '12', '7'], entry: '7', sent: [], error: '' },
  ];
  for (const { keys, entry, sent, error } of cases) {
    it(`${keys.join(' ')} leaves "${entry}" and sends ${sent.length ? sent.join(', ') : 'nothing'}`, async () => {
      const { app, fetch } = makeTerminal({ storage: setUp(), routes: accepting });
      for (const key of keys) app.pin_input(key);
      assert.equal(app.pinEntry, entry, 'the boxes empty as soon as a PIN is sent');
      await idle(app);
      assert.deepEqual(
        signInPosts(fetch).map((call) => call.body.password),
        sent,
      );
      for (const call of signInPosts(fetch)) assert.equal(call.body.email, ANN.email);
      assert.equal(app.firstLoginError('password'), error);
      assert.deepEqual(
        [1, 2, 3, 4].map((i) => app.pinBoxFilled(i)),
        [1, 2, 3, 4].map((i) => entry.length >= i),
      );
    });
  }

  it('keeps at most four digits and sends nothing without a chosen staff member', async () => {
    const { app, fetch } = makeTerminal({ storage: setUp({ staff: undefined }) });
    for (const key of ['1', '2', '3', '4', '5', '✓']) app.pin_input(key);
    await settle();
    assert.equal(app.pinEntry, '1234');
    assert.equal(fetch.calls.length, 0);
  });

  it('takes the keyboard on the PIN step, but not in a field nor once signed in', async () => {
    const { app, fetch } = makeTerminal({ storage: setUp(), routes: accepting });
    let clock = 0;
    const typed = (key, target = { tagName: 'BODY' }) => {
      clock += 200;
      const event = keyEvent(key, { target, altKey: false, metaKey: false, timeStamp: clock });
      app.pinKey(event);
      return event.defaultPrevented;
    };
    assert.equal(typed('5'), true);
    assert.equal(typed('Backspace'), true);
    assert.equal(app.pinEntry, '');
    typed('7', { tagName: 'INPUT' });
    typed('a');
    assert.equal(app.pinEntry, '');
    for (const key of ['1', '2', '3', '4']) typed(key);
    await idle(app);
    assert.deepEqual(
      signInPosts(fetch).map((call) => call.body.password),
      ['1234'],
    );
    assert.equal(app.isAuthenticated, true);
    assert.equal(typed('1'), false);
    assert.equal(app.pinEntry, '');
  });

  it("drops a code reader's burst on the PIN step at the register's reader pace, so it never counts as a PIN attempt", async () => {
    // The same pace as the register's code reader: a reader slowed by a
    // busy machine is still a reader here.
    for (const gap of [4, 30, READER_BURST.maxGapMs]) {
      const { app, fetch } = makeTerminal({ storage: setUp(), routes: accepting });
      const press = (key, timeStamp) => app.pinKey(keyEvent(key, { target: { tagName: 'BODY' }, timeStamp }));
      [...'6150000001006'].forEach((digit, i) => press(digit, 1000 + gap * i));
      press('Enter', 1000 + gap * 13);
      assert.equal(app.pinEntry, '', `${gap} ms`);
      await idle(app);
      assert.equal(fetch.calls.length, 0, `${gap} ms`);
      // A person typing after the burst is heard again.
      [...'1234'].forEach((digit, i) => press(digit, 5000 + 180 * i));
      await idle(app);
      assert.deepEqual(
        signInPosts(fetch).map((call) => call.body.password),
        ['1234'],
        `${gap} ms`,
      );
    }
  });

  it('takes the first digit typed right after a Tab: moving the focus is no reader burst', async () => {
    const { app, fetch } = makeTerminal({ storage: setUp(), routes: accepting });
    const press = (key, timeStamp) => app.pinKey(keyEvent(key, { target: { tagName: 'BUTTON' }, timeStamp }));
    press('Tab', 1000);
    [...'1234'].forEach((digit, i) => press(digit, 1005 + 150 * i));
    await idle(app);
    assert.deepEqual(
      signInPosts(fetch).map((call) => call.body.password),
      ['1234'],
    );
  });

  it('a staff member without a usable e-mail gets no request and the PIN is cleared', async () => {
    const { app, fetch } = makeTerminal({ storage: setUp({ staff: JSON.stringify({ ...ANN, email: 'ann' }) }) });
    for (const key of ['1', '2', '3', '4']) app.pin_input(key);
    await settle();
    assert.equal(fetch.calls.length, 0);
    assert.equal(app.pinEntry, '');
    assert.deepEqual(app.loginErrors, { email: ['Please enter a valid email address.'] });
    assert.equal(app.firstLoginError('password'), '');
  });
});

describe('sign-in outcomes', () => {
  const cases = [
    {
      name: 'accepted',
      answer: () => response(200, { success: true, data: { token: 'tok', user: ANN, abilities: ['*'] } }),
      general: '',
      fieldError: '',
      tone: 'success',
      overlay: false,
    },
    {
      name: 'refused with 422 and field errors',
      answer: () => response(422, { message: 'Check the PIN.', errors: { password: ['The PIN is not correct.'] } }),
      general: 'Check the PIN.',
      fieldError: 'The PIN is not correct.',
      tone: 'error',
      overlay: true,
    },
    {
      name: 'refused with 401',
      answer: () => response(401, { message: 'Session revoked.' }),
      general: 'Session revoked.',
      fieldError: '',
      tone: 'error',
      overlay: true,
      reauth: true,
    },
    {
      name: 'refused without a message',
      answer: () => response(403, { success: false, message: '' }),
      general: 'HTTP error 403',
      fieldError: '',
      tone: 'error',
      overlay: true,
    },
    {
      name: 'answered success without a message, refused by the body',
      answer: () => response(200, { success: false }),
      general: 'Authentication failed. Please verify credentials.',
      fieldError: '',
      tone: 'error',
      overlay: true,
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { app, platform } = makeTerminal({ storage: setUp(), routes: { 'POST /auth/login': c.answer } });
      for (const key of ['1', '2', '3', '4']) app.pin_input(key);
      await idle(app);
      assert.equal(app.loginGeneralError, c.general);
      assert.equal(app.firstLoginError('password'), c.fieldError);
      assert.deepEqual(tones(platform), [c.tone]);
      assert.equal(!app.isAuthenticated || app.is_locked, c.overlay);
      assert.equal(app.signInSteps.reauth, Boolean(c.reauth));
      assert.equal(app.password, c.overlay ? '1234' : '');
      assert.equal(app.email, ANN.email);
      if (!c.overlay)
        assert.deepEqual(
          app.toasts.map((t) => [t.type, t.title, t.message]),
          [['success', 'Authentication Successful', 'Welcome back, Ann']],
        );
    });
  }

  it('lets the cached staff member in by the offline rule when the back office does not answer', async () => {
    let reachable = true;
    const routes = {
      'POST /auth/login': () => {
        if (!reachable) throw new TypeError('Failed to fetch');
        return response(200, { success: true, data: { token: 'tok', user: ANN, abilities: ['*'] } });
      },
    };
    const { app, fetch } = makeTerminal({ storage: setUp(), routes });
    for (const key of ['1', '2', '3', '4']) app.pin_input(key);
    await idle(app);
    app.lockTerminal();

    reachable = false;
    for (const key of ['5', '5', '5', '5']) app.pin_input(key);
    await idle(app);
    assert.equal(app.loginGeneralError, 'Failed to fetch', 'a wrong PIN is told why the server was not reached');
    assert.equal(app.is_locked, true);
    for (const key of ['1', '2', '3', '4']) app.pin_input(key);
    await idle(app);
    assert.equal(signInPosts(fetch).length, 3, 'the server was asked first');
    assert.equal(app.isAuthenticated, true);
    assert.equal(app.loginGeneralError, '');

    const stranger = makeTerminal({ storage: setUp({ staff: JSON.stringify(BEN) }), routes });
    for (const key of ['1', '2', '3', '4']) stranger.app.pin_input(key);
    await idle(stranger.app);
    assert.equal(stranger.app.loginGeneralError, 'Failed to fetch');
    assert.equal(stranger.app.isAuthenticated, false);
  });

  it('signs the cached staff member in offline after a restart, and refuses a wrong PIN', async () => {
    const routes = {
      'POST /auth/login': () => response(200, { success: true, data: { token: 'tok', user: ANN, abilities: ['*'] } }),
    };
    const online = makeTerminal({ storage: setUp(), routes });
    for (const key of ['1', '2', '3', '4']) online.app.pin_input(key);
    await idle(online.app);
    assert.equal(online.app.isAuthenticated, true);
    online.app.lockTerminal();

    const { app, fetch } = makeTerminal({ storage: online.storage, online: false, routes });
    assert.deepEqual(shown(app.signInSteps), ['pin', 'setup']);
    for (const key of ['9', '9', '9', '9']) app.pin_input(key);
    await idle(app);
    assert.equal(app.loginGeneralError, 'Terminal is offline. Offline unlock only available for cached user.');
    for (const key of ['1', '2', '3', '4']) app.pin_input(key);
    await idle(app);
    assert.equal(fetch.calls.length, 0);
    assert.equal(app.isAuthenticated, true);
    assert.equal(app.loginGeneralError, '');
    assert.deepEqual(toastTitles(app), ['Authentication Successful']);
  });

  it('shows a PIN pad locked by wrong offline PINs after a restart, refuses keys, and opens it when the lock ends', async () => {
    const start = Date.UTC(2026, 0, 1, 9, 30);
    const locked = { pos_pin_limit: JSON.stringify({ failures: 5, locked_until: start + 60_000 }) };
    const { app, platform, fetch } = makeTerminal({ storage: setUp(locked), online: false });
    assert.deepEqual([app.pinLocked, app.pinLockText], [true, 'Too many wrong PINs. Try again in 1:00.']);
    for (const key of ['1', '2', '3', '4']) app.pin_input(key);
    await idle(app);
    assert.deepEqual([app.pinEntry, app.isAuthenticated, fetch.calls.length], ['', false, 0]);
    platform.timers.advance(1_000);
    assert.equal(app.pinLockText, 'Too many wrong PINs. Try again in 0:59.');
    platform.timers.advance(59_000);
    assert.deepEqual([app.pinLocked, app.pinLockText], [false, '']);
    app.pin_input('1');
    assert.equal(app.pinEntry, '1');
  });

  it('counts each wrong offline PIN once and locks the pad at the fifth', async () => {
    const { app } = makeTerminal({ storage: signedIn({ pos_is_locked: 'true' }), online: false });
    for (let i = 1; i <= 5; i += 1) {
      assert.equal(app.pinLocked, false, `open before PIN ${i}`);
      for (const key of ['9', '9', '9', '9']) app.pin_input(key);
      await idle(app);
    }
    assert.equal(app.pinLocked, true);
    assert.equal(app.loginGeneralError, 'Too many wrong PINs. The PIN pad is locked for 1:00.');
  });
});
