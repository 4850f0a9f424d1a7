import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { scannerPart } from '../../web/script/scanner.js';
import { cameraPart, DETECTOR_FORMATS } from '../../web/script/camera.js';
import { codeReaderPart } from '../../web/script/code-reader.js';
import { extractCodeFromUrl, gtinCheckDigitValid, gtinKey } from '../../web/script/scan-codes.js';
import { readerBurstDetector, READER_BURST } from '../../web/script/reader-burst.js';
import { makeRegister, makeTerminal, product, signedIn, tones, toastTexts } from './register-fixture.js';
import { fakeCamera } from './camera-fixture.js';

const SHOP = 'https://shop.example/item/view?lang=en';
const LABELLED = product(2, {
  uuid: '#P2',
  labels: [
    { id: 21, uuid: '#L21', status: 'available' },
    { id: 22, uuid: '#L22', status: 'available' },
  ],
});
const CATALOGUE = [
  product(1, { uuid: '#P1' }),
  LABELLED,
  product(3, { uuid: '#P3', labels: [{ id: 31, uuid: '#L31', status: 'sold' }] }),
];

function scanning({ camera = fakeCamera(), products = CATALOGUE, authenticated = true, dialogOpen = false } = {}) {
  const activations = [];
  const made = makeRegister({
    products,
    platform: { camera: camera.platform },
    parts: [
      scannerPart,
      cameraPart,
      codeReaderPart,
      () => ({
        isAuthenticated: authenticated,
        dialogOpen,
        request_actication(code) {
          activations.push(code);
        },
      }),
    ],
  });
  return { ...made, camera, activations };
}

// Lets pending promise callbacks run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

function lines(app) {
  return app.cart.map((line) => [line.uuid, line.quantity]);
}

describe('parsing a code', () => {
  const cases = [
    [
      'a URL whose fragment holds product and label, any scheme and path',
      `${SHOP}#P1/L1`,
      `${SHOP}#P1/L1`,
      '#P1',
      '#L1',
    ],
    ['a custom scheme', 'tarvik://label#P1/L1', 'tarvik://label#P1/L1', '#P1', '#L1'],
    [
      'fragment pieces that carry their own "#"',
      'https://s.example/##P1/#L1',
      'https://s.example/##P1/#L1',
      '#P1',
      '#L1',
    ],
    ['a fragment with a product only', 'https://s.example/#P1', 'https://s.example/#P1', '#P1', null],
    ['a fragment with a label only', 'https://s.example/#/L1', 'https://s.example/#/L1', null, '#L1'],
    ['a fragment "#/"', 'https://s.example/#/', 'https://s.example/#/', null, null],
    ['further fragment pieces, ignored', 'https://s.example/#P1/L1/x', 'https://s.example/#P1/L1/x', '#P1', '#L1'],
    ['a bare id', 'P1', 'P1', '#P1', null],
    ['a bare id with its "#"', '#P1', '#P1', '#P1', null],
    ['blanks around the code', '  \t#P1 \n', '#P1', '#P1', null],
    ['only blanks', '   ', '', '#', null],
    ['a URL without a fragment', 'https://s.example/p/1', 'https://s.example/p/1', '#https://s.example/p/1', null],
    [
      'a label URL encoded twice',
      encodeURIComponent(encodeURIComponent('https://s.example/#P1/L1')),
      'https://s.example/#P1/L1',
      '#P1',
      '#L1',
    ],
    ['encoded text', 'Caf%C3%A9%20Noir', 'Café Noir', '#Café Noir', null],
    ['a malformed sequence, left undecoded', 'P%E0%A4%A', 'P%E0%A4%A', '#P%E0%A4%A', null],
    [
      'identifiers with spaces inside a URL',
      'https://s.example/#P 1/L 1',
      'https://s.example/#P 1/L 1',
      '#P 1',
      '#L 1',
    ],
  ];
  for (const [name, text, raw, productUuid, labelUuid] of cases) {
    it(`reads ${name}`, () => {
      assert.deepEqual(extractCodeFromUrl(text), { raw, productUuid, labelUuid });
    });
  }

  it('gives nothing for empty or absent text', () => {
    for (const text of ['', null, undefined]) assert.equal(extractCodeFromUrl(text), undefined);
  });
});

describe('looking a code up', () => {
  it('finds a product typed with or without its "#"', () => {
    const { app, platform } = scanning();
    for (const typed of ['P1', '#P1', ' P1 ', ' #P1']) {
      app.manualBarcode = typed;
      app.scanBarcode();
      assert.equal(app.manualBarcode, '', typed);
    }
    assert.deepEqual(lines(app), [['#P1', 4]]);
    assert.deepEqual(tones(platform), ['add', 'scan', 'add', 'scan', 'add', 'scan', 'add', 'scan']);
  });

  it('finds the same label by camera and by a reader typing its URL, and refuses it the second time', () => {
    const url = `${SHOP}#P2/L21`;
    const camera = scanning();
    camera.app.scanQR(extractCodeFromUrl(url), false);
    const typed = scanning();
    typed.app.manualBarcode = url;
    typed.app.scanBarcode();
    for (const { app } of [camera, typed]) {
      assert.deepEqual(lines(app), [['#P2', 1]]);
      assert.deepEqual(
        app.scannedLabels.map((entry) => entry.uuid),
        ['#L21'],
      );
    }

    typed.app.manualBarcode = url;
    typed.app.scanBarcode();
    assert.deepEqual(lines(typed.app), [['#P2', 1]], 'nothing added the second time');
    assert.deepEqual(toastTexts(typed.app).at(-1), ['warning', 'Already Scanned', '#L21']);
    assert.deepEqual(tones(typed.platform).slice(-1), ['error']);
    assert.equal(typed.app.manualBarcode, url, 'the field keeps the refused code');
  });

  it('records the label with its catalogue fields on the active basket', () => {
    const { app, platform } = scanning();
    app.scanQR(`${SHOP}#P1/L31`, false);
    assert.deepEqual(app.scannedLabels, [
      { id: 31, uuid: '#L31', status: 'sold', code: '#L31', product_id: 3, scanned_at: platform.now() },
    ]);
    assert.deepEqual(lines(app), [['#P3', 1]], 'the label decides the product');
    assert.equal(app.carts[0].scannedLabels, app.scannedLabels);
    assert.deepEqual(tones(platform), ['add', 'scan']);
  });

  it('accepts a label already scanned into another basket, and again after the basket is emptied', () => {
    const { app } = scanning();
    app.scanQR(`${SHOP}#P2/L22`);
    app.create_cart();
    app.scanQR(`${SHOP}#P2/L22`);
    assert.deepEqual(
      app.scannedLabels.map((entry) => entry.uuid),
      ['#L22'],
    );
    app.resetCurrentCart();
    app.scanQR(`${SHOP}#P2/L22`);
    assert.deepEqual(
      app.scannedLabels.map((entry) => entry.uuid),
      ['#L22'],
    );
    assert.deepEqual(
      app.carts[0].scannedLabels.map((entry) => entry.uuid),
      ['#L22'],
    );
  });

  it('adds the product of a label code whose label is unknown, recording no label', () => {
    const { app } = scanning();
    app.scanQR(`${SHOP}#P2/L99`);
    assert.deepEqual(lines(app), [['#P2', 1]]);
    assert.deepEqual(app.scannedLabels, []);
  });

  it('keeps the label when the basket refuses the product', () => {
    const { app } = scanning({
      products: [
        product(2, { uuid: '#P2', available_stock: 0, labels: [{ id: 21, uuid: '#L21', status: 'available' }] }),
      ],
    });
    app.scanQR(`${SHOP}#P2/L21`);
    assert.deepEqual(lines(app), []);
    assert.deepEqual(
      app.scannedLabels.map((entry) => entry.uuid),
      ['#L21'],
    );
    assert.equal(toastTexts(app)[0][1], 'Out of Stock');
  });

  it('reports unknown codes and leaves the typed text in the field', () => {
    const cases = [
      ['Q9', 'No product found (#Q9)'],
      ['', 'No product found (#)'],
      ['https://s.example/p/1', 'No product found (#https://s.example/p/1)'],
      ['https://s.example/#/L99', 'No product found (#L99)'],
    ];
    for (const [typed, message] of cases) {
      const { app, platform } = scanning();
      app.manualBarcode = typed;
      app.scanBarcode();
      assert.deepEqual(toastTexts(app), [['error', 'Not Found', message]], typed);
      assert.deepEqual(tones(platform), ['error']);
      assert.equal(app.manualBarcode, typed);
      assert.deepEqual(lines(app), []);
    }
    const { app, camera, platform } = scanning();
    app.scanBarcode();
    platform.timers.advance(2000);
    assert.equal(camera.tracks.length, 0, 'a typed code restarts no camera');
  });

  it('calls an empty camera code invalid', () => {
    const { app } = scanning();
    app.scanQR('', false);
    assert.deepEqual(toastTexts(app), [['error', 'Error', 'Invalid QR code identifier']]);
  });
});

describe('pack barcodes', () => {
  it('checks the last digit of every GTIN length', () => {
    const table = [
      ['96385074', true], // EAN-8
      ['96385075', false],
      ['036000291452', true], // UPC-A
      ['036000291453', false],
      ['4006381333931', true], // EAN-13
      ['4006381333913', false], // two digits swapped
      ['10036000291459', true], // GTIN-14
      ['10036000291450', false],
      ['40063813339', false], // 11 digits: no GTIN length
      ['400638133393A', false],
    ];
    for (const [digits, valid] of table) assert.equal(gtinCheckDigitValid(digits), valid, digits);
  });

  it('gives UPC-A, EAN-13 and GTIN-14 forms of one code one key, and EAN-8 none', () => {
    assert.equal(gtinKey('036000291452'), '00036000291452');
    assert.equal(gtinKey('0036000291452'), '00036000291452');
    assert.equal(gtinKey('00036000291452'), '00036000291452');
    assert.equal(gtinKey('96385074'), null);
    assert.equal(gtinKey('P1'), null);
  });

  const PACKS = [
    product(1, { uuid: '#P1', barcode: '4006381333931' }),
    product(2, { uuid: '#P2', barcode: '036000291452' }),
    product(3, { uuid: '#P3', barcode: '96385074' }),
    product(4, { uuid: '#P4', barcode: '6150000001004' }), // stored with a wrong check digit
    product(5, { uuid: '#P5', barcode: 'SHELF-5' }),
  ];

  it('finds a product by its barcode exactly or as the same GTIN in another length', () => {
    const table = [
      ['4006381333931', '#P1'],
      ['04006381333931', '#P1'], // GTIN-14 of an EAN-13
      ['036000291452', '#P2'],
      ['0036000291452', '#P2'], // EAN-13 of a UPC-A
      ['00036000291452', '#P2'],
      ['96385074', '#P3'],
      ['6150000001004', '#P4'],
      ['SHELF-5', '#P5'],
    ];
    for (const [code, uuid] of table) {
      const { app } = scanning({ products: PACKS });
      app.scanQR(code, false);
      assert.deepEqual(lines(app), [[uuid, 1]], code);
    }
    const { app } = scanning({ products: PACKS });
    app.scanQR('00096385074', false);
    assert.deepEqual(
      toastTexts(app),
      [['error', 'Not Found', 'No product found (#00096385074)']],
      'EAN-8 only as itself',
    );
  });

  it('calls a GTIN with a wrong check digit a misread, typed or read', () => {
    for (const manual of [true, false]) {
      const { app, platform } = scanning({ products: PACKS });
      app.manualBarcode = '4006381333932';
      if (manual) app.scanBarcode();
      else app.scanQR('4006381333932', false);
      assert.deepEqual(toastTexts(app), [
        ['error', 'Misread Code', 'The code 4006381333932 could not be read. Scan it again.'],
      ]);
      assert.deepEqual(tones(platform), ['error']);
      assert.deepEqual(lines(app), []);
    }
    const { app } = scanning({ products: PACKS });
    app.scanQR('4006381333932999', false);
    assert.equal(toastTexts(app)[0][1], 'Not Found', 'too long for a GTIN: simply not found');
  });

  it('highlights the line a scan added or counted up for a moment', () => {
    const { app, platform } = scanning({ products: PACKS });
    app.scanQR('036000291452', false);
    assert.equal(app.isScannedLine(app.cart[0]), true);
    platform.timers.advance(1000);
    app.manualBarcode = 'P2';
    app.scanBarcode();
    platform.timers.advance(1000);
    assert.equal(app.isScannedLine(app.cart[0]), true, 'the second scan starts its own highlight');
    platform.timers.advance(500);
    assert.equal(app.isScannedLine(app.cart[0]), false);
  });
});

describe('the camera', () => {
  it('lists cameras, naming those whose labels the engine hides', async () => {
    const cases = [
      [
        [
          { kind: 'audioinput', deviceId: 'm' },
          { kind: 'videoinput', deviceId: 'c1', label: '' },
          { kind: 'videoinput', deviceId: 'c2', label: 'Desk' },
        ],
        [
          { id: 'c1', label: 'Camera 1' },
          { id: 'c2', label: 'Desk' },
        ],
        'c1',
      ],
      [[{ kind: 'audioinput', deviceId: 'm' }], [], null],
      [new Error('denied'), [{ id: 'default', label: 'Default Camera' }], 'default'],
      [undefined, [{ id: 'default', label: 'Default Camera' }], 'default'],
    ];
    for (const [devices, cameras, selected] of cases) {
      const { app } = scanning({ camera: fakeCamera({ devices }) });
      await app.enumerate_cameras();
      assert.deepEqual([app.availableCameras, app.selectedCamera], [cameras, selected]);
    }
  });

  it('opens the chosen camera or the rear one, plays the preview and reads in the chosen mode', async () => {
    for (const [mode, selected, video, status, detector] of [
      ['both', 'default', { facingMode: 'environment' }, 'Scanning for QR codes and barcodes...', true],
      ['qrcode', 'c2', { deviceId: { exact: 'c2' } }, 'Scanning for QR codes...', false],
      ['barcode', null, { facingMode: 'environment' }, 'Scanning for barcodes...', true],
    ]) {
      const camera = fakeCamera();
      const { app } = scanning({ camera });
      app.scannerMode = mode;
      app.selectedCamera = selected;
      await app.startCameraScan();
      assert.deepEqual(camera.log[0], ['open', { video, audio: false }]);
      assert.equal(camera.previews['pos-camera-preview'].srcObject, app.cameraStream);
      assert.equal(camera.previews['pos-camera-preview'].paused, false);
      assert.deepEqual(
        [app.isCameraScanning, app.cameraScannerEnabled, app.cameraStatus, app.cameraError],
        [true, true, status, ''],
      );
      assert.equal(app.cameraDetector !== null, detector, mode);
      if (detector) assert.deepEqual(camera.log[1], ['detector', [...DETECTOR_FORMATS]]);
    }
  });

  it('runs without a detector where none can be had', async () => {
    for (const Detector of [
      null,
      class {
        constructor() {
          throw new Error('unsupported');
        }
      },
    ]) {
      const { app } = scanning({ camera: fakeCamera({ Detector }) });
      await app.startCameraScan();
      assert.equal(app.cameraDetector, null);
      assert.equal(app.isCameraScanning, true);
    }
  });

  it('says so when the engine has no camera access', async () => {
    const camera = fakeCamera();
    delete camera.platform.mediaDevices.getUserMedia;
    const { app } = scanning({ camera });
    await app.startCameraScan();
    assert.deepEqual(
      [app.cameraScannerEnabled, app.cameraError, app.cameraStatus],
      [false, 'Camera access is not supported on this system.', ''],
    );
    assert.deepEqual(toastTexts(app), [
      ['error', 'Camera Not Available', 'Check camera permissions or use manual barcode entry.'],
    ]);
  });

  it('reports a refused camera with its own message, or a fallback', async () => {
    for (const [error, text] of [
      [new Error('Permission denied'), 'Permission denied'],
      [{}, 'Unable to open camera.'],
    ]) {
      const { app } = scanning({
        camera: fakeCamera({
          open: async () => {
            throw error;
          },
        }),
      });
      await app.startCameraScan();
      assert.deepEqual(
        [app.isCameraScanning, app.cameraScannerEnabled, app.cameraError, app.cameraStatus],
        [false, false, text, ''],
      );
      assert.deepEqual(toastTexts(app), [['error', 'Camera Unavailable', text]]);
    }
  });

  it('lets the camera go at once when the preview refuses to play, and says so', async () => {
    const camera = fakeCamera({
      play: async () => {
        throw new Error('play() was refused');
      },
    });
    const { app } = scanning({ camera });
    await app.startCameraScan();
    assert.equal(camera.tracks[0].stopped, true, 'the stream is released');
    assert.equal(app.cameraStream, null);
    assert.equal(camera.previews['pos-camera-preview'].srcObject, null);
    assert.deepEqual([app.isCameraScanning, app.cameraScannerEnabled, app.cameraStatus], [false, false, '']);
    assert.equal(app.cameraError, 'The camera preview would not play (play() was refused); the camera was turned off.');
    assert.deepEqual(toastTexts(app), [['error', 'Camera Unavailable', app.cameraError]]);
  });

  it('releases a stream that opens after the camera was stopped', async () => {
    let release;
    const camera = fakeCamera({
      open: () =>
        new Promise((resolve) => {
          release = resolve;
        }),
    });
    const { app } = scanning({ camera });
    const starting = app.startCameraScan();
    await settle();
    app.toggleCameraScanner();
    release();
    await starting;
    assert.equal(camera.tracks[0].stopped, true);
    assert.deepEqual(
      [app.cameraStream, app.isCameraScanning, app.cameraStatus],
      [null, false, 'Camera scanner stopped.'],
    );
  });

  it('stops: tracks stopped, preview detached, status said', async () => {
    const camera = fakeCamera();
    const { app } = scanning({ camera });
    await app.startCameraScan();
    app.toggleCameraScanner();
    assert.equal(camera.tracks[0].stopped, true);
    assert.deepEqual(
      [app.cameraStream, app.cameraDetector, app.isCameraScanning, app.cameraScannerEnabled, app.cameraStatus],
      [null, null, false, false, 'Camera scanner stopped.'],
    );
    assert.deepEqual(
      [camera.previews['pos-camera-preview'].srcObject, camera.previews['pos-camera-preview'].paused],
      [null, true],
    );
  });

  it('a mode change stops the camera and clears the status, error and field', async () => {
    const camera = fakeCamera();
    const { app } = scanning({ camera });
    await app.startCameraScan();
    app.manualBarcode = 'P1';
    app.cameraError = 'x';
    app.reset_scanner();
    assert.deepEqual([app.isCameraScanning, app.manualBarcode, app.cameraStatus, app.cameraError], [false, '', '', '']);
    assert.equal(camera.tracks[0].stopped, true);
  });

  it('lets the camera go when the page is hidden, and cancels a restart that was due', async () => {
    const camera = fakeCamera({ frames: [{ data: `${SHOP}#P1` }] });
    const { app, platform } = scanning({ camera });
    app.watchCameraPageHide();
    app.scannerMode = 'qrcode';
    await app.startCameraScan();
    await settle();
    camera.log.hide();
    assert.equal(camera.tracks[0].stopped, true);
    assert.equal(app.isCameraScanning, false);
    platform.timers.advance(5000);
    assert.equal(camera.tracks.length, 1, 'no camera opened again');
  });
});

describe('the frame loop', () => {
  it('takes a detector hit to the basket, closes the camera and reopens it a second later', async () => {
    const camera = fakeCamera({
      detections: [
        [
          { rawValue: `  ${SHOP}#P2/L21 `, format: 'qr_code' },
          { rawValue: '#P1', format: 'ean_13' },
        ],
      ],
    });
    const { app, platform } = scanning({ camera });
    await app.startCodeCamera();
    await settle();
    assert.deepEqual(lines(app), [['#P2', 1]]);
    assert.equal(camera.tracks[0].stopped, true);
    assert.equal(app.cameraStatus, 'Camera scanner stopped.');
    assert.deepEqual(tones(platform), ['add', 'scan', 'success']);
    platform.timers.advance(1000);
    await settle();
    assert.equal(camera.tracks.length, 2, 'a new stream');
    assert.equal(app.cameraStatus, 'Scanning for QR codes and barcodes...');
  });

  it('takes a decoder hit, keeps the camera open with the loop stopped, and restarts it a second later', async () => {
    const camera = fakeCamera({ frames: [null, { data: ' #P1 ' }] });
    const { app, platform } = scanning({ camera });
    app.scannerMode = 'qrcode';
    await app.startCodeCamera();
    await settle();
    assert.deepEqual(lines(app), [], 'the first frame holds no code');
    platform.timers.advance(300);
    await settle();
    assert.deepEqual(lines(app), [['#P1', 1]]);
    assert.equal(app.cameraStatus, '✓ QR Code: #P1');
    assert.deepEqual([camera.tracks[0].stopped, app.isCameraScanning], [false, true]);
    platform.timers.advance(999);
    assert.equal(camera.tracks.length, 1);
    platform.timers.advance(1);
    await settle();
    assert.deepEqual([camera.tracks[0].stopped, camera.tracks.length], [true, 2]);
  });

  it('waits for a first frame, then reads every 300 ms; a stop ends the loop', async () => {
    const camera = fakeCamera();
    camera.previews['pos-camera-preview'].readyState = 1;
    const { app, platform } = scanning({ camera });
    app.scannerMode = 'qrcode';
    let reads = 0;
    camera.platform.decodeQr = () => {
      reads += 1;
      return null;
    };
    await app.startCodeCamera();
    platform.timers.advance(500);
    assert.equal(reads, 0);
    camera.previews['pos-camera-preview'].readyState = 2;
    platform.timers.advance(250);
    await settle();
    assert.equal(reads, 1);
    platform.timers.advance(300);
    await settle();
    assert.equal(reads, 2);
    app.stopCameraScan();
    platform.timers.advance(3000);
    await settle();
    assert.equal(reads, 2);
  });

  it('hands a code read in registration mode to the pairing request', async () => {
    const camera = fakeCamera({ frames: [{ data: 'ABCD-EF12' }] });
    const { app, activations } = scanning({ camera });
    await app.startCameraScan(true, (code) => activations.push(code));
    await settle();
    assert.equal(camera.previews['device-register-preview'].srcObject, app.cameraStream);
    assert.deepEqual(activations, [{ raw: 'ABCD-EF12', productUuid: '#ABCD-EF12', labelUuid: null }]);
    assert.deepEqual(lines(app), []);
  });

  it('ignores detector and decoder failures and reads on', async () => {
    const camera = fakeCamera();
    const { app, platform } = scanning({ camera });
    let reads = 0;
    camera.platform.barcodeDetector = async () =>
      class {
        async detect() {
          reads += 1;
          throw new Error('bad frame');
        }
      };
    camera.platform.decodeQr = () => {
      reads += 1;
      throw new Error('bad pixels');
    };
    await app.startCodeCamera();
    await settle();
    platform.timers.advance(300);
    await settle();
    assert.equal(reads, 4, 'both paths ran on two frames');
    assert.deepEqual([app.cameraError, app.isCameraScanning], ['', true]);
  });
});

describe('a keyboard-like reader', () => {
  const { maxGapMs, minLength } = READER_BURST;

  // Key presses of `text` then Enter, `gap` ms apart, starting at `at`.
  function keys(text, gap, at = 1000, target = undefined) {
    const events = [...text].map((key, i) => ({ key, timeStamp: at + i * gap, target }));
    events.push({ key: 'Enter', timeStamp: at + text.length * gap, target });
    return events;
  }

  it('tells a burst from typing by its timing', () => {
    const cases = [
      ['a reader at 2 ms a key', keys('P1001', 2), 'P1001'],
      ['a reader at the slowest gap still taken', keys('P1001', maxGapMs), 'P1001'],
      ['keys just slower than that', keys('P1001', maxGapMs + 1), null],
      ['the shortest code taken', keys('P100'.slice(0, minLength), 5), 'P100'.slice(0, minLength)],
      ['a code shorter than that', keys('P10'.slice(0, minLength - 1), 5), null],
      ['a person typing', keys('P1001', 120), null],
      [
        'a person rolling two keys fast',
        keys('P1001', 120).map((e, i) => (i === 2 ? { ...e, timeStamp: e.timeStamp - 100 } : e)),
        null,
      ],
      [
        'Enter pressed late after a burst',
        keys('P1001', 3).map((e) => (e.key === 'Enter' ? { ...e, timeStamp: e.timeStamp + 200 } : e)),
        null,
      ],
      ['typing, then a burst', [...keys('ab', 150).slice(0, 2), ...keys('#P1001', 4, 2000)], '#P1001'],
      [
        'shift presses inside a burst',
        [{ key: 'Shift', timeStamp: 999 }, ...keys('#P12', 3)].sort((a, b) => a.timeStamp - b.timeStamp),
        '#P12',
      ],
    ];
    for (const [name, events, expected] of cases) {
      const detector = readerBurstDetector();
      const codes = events.map((event) => detector.key(event).code).filter((code) => code !== null);
      assert.deepEqual(codes, expected === null ? [] : [expected], name);
    }
  });

  function field(value = '', { pinPad = false, dialog = false, id = 'search' } = {}) {
    return {
      tagName: 'INPUT',
      id,
      value,
      inputs: 0,
      closest: (selector) =>
        (pinPad && selector === '[data-pin-pad]') || (dialog && selector.includes('[role="dialog"]')) ? {} : null,
      dispatchEvent(event) {
        if (event.type === 'input') this.inputs += 1;
      },
    };
  }

  // Plays keys through the page's reader listener the way the engine would:
  // a character lands in a focused field unless the listener suppressed it.
  function type(app, events) {
    const seen = [];
    for (const event of events) {
      let prevented = false;
      const full = {
        ...event,
        preventDefault: () => {
          prevented = true;
        },
        stopPropagation() {},
      };
      app.readerKey(full);
      seen.push([event.key, prevented]);
      if (!prevented && event.key.length === 1 && event.target?.value !== undefined) event.target.value += event.key;
    }
    return seen;
  }

  it('takes a burst to the basket wherever the focus is, and takes its characters out of a text field', () => {
    const { app } = scanning();
    const search = field('jui');
    const seen = type(app, keys(`${SHOP}#P2/L22`, 3, 5000, search));
    assert.deepEqual(lines(app), [['#P2', 1]]);
    assert.equal(search.value, 'jui', 'the field holds what the person typed');
    assert.equal(search.inputs, 1, 'the field was told of the change');
    assert.deepEqual(seen.at(-1), ['Enter', true], 'the Enter does not reach the field');

    type(app, keys('P1001x', 2, 9000, { tagName: 'BODY' }));
    assert.equal(app.manualBarcode, 'P1001x', 'an unknown code stays in the code field');
    assert.equal(toastTexts(app).at(-1)[1], 'Not Found');
  });

  it('leaves a person typing in a field alone', () => {
    const { app } = scanning();
    const search = field('');
    const seen = type(app, keys('P1001', 140, 1000, search));
    assert.equal(search.value, 'P1001');
    assert.deepEqual(lines(app), []);
    assert.ok(seen.every(([, prevented]) => !prevented));
  });

  it('leaves the PIN pad, the code field, dialogs and a signed-out terminal to themselves', () => {
    for (const [name, target, authenticated, dialogOpen = false] of [
      ['PIN pad', field('', { pinPad: true, id: 'pin' }), true],
      ['code field', field('', { id: 'barcode-input' }), true],
      ['signed out', field(''), false],
      ['a number field in a dialog', field('', { dialog: true, id: 'cash-given' }), true],
      ['a field while a dialog is open', field(''), true, true],
    ]) {
      const { app } = scanning({ authenticated, dialogOpen });
      const seen = type(app, keys('1234', 2, 1000, target));
      assert.equal(target.value, '1234', name);
      assert.deepEqual(lines(app), [], name);
      assert.ok(
        seen.every(([, prevented]) => !prevented),
        name,
      );
    }
  });
});

describe('a camera restart that is due', () => {
  // What cancels the restart a code read arms, and after which read: the
  // detector's (the camera closed at once) or the QR decoder's (the camera
  // left open until the restart).
  const cases = [
    ['a change of mode', ['detector', 'decoder'], (app) => app.reset_scanner()],
    ['Stop', ['decoder'], (app) => app.toggleCodeCamera()],
    ['a lock', ['detector', 'decoder'], (app) => app.lockTerminal()],
    ['a sign-out', ['detector', 'decoder'], (app) => app.logoutCurrentTerminal()],
    ['the session refused by the server', ['detector'], (app) => app.authStore.handleUnauthorized()],
    ['the page hidden', ['detector', 'decoder'], (app, camera) => camera.log.hide()],
  ];
  for (const [name, paths, act] of cases) {
    for (const path of paths) {
      it(`is cancelled by ${name} after a ${path} read`, async () => {
        const camera =
          path === 'detector'
            ? fakeCamera({ detections: [[{ rawValue: '#P1', format: 'ean_13' }]] })
            : fakeCamera({ frames: [{ data: '#P1' }] });
        const { app, platform } = makeTerminal({
          storage: signedIn({ products: JSON.stringify(CATALOGUE) }),
          online: false,
          platform: { camera: camera.platform },
        });
        app.scannerMode = path === 'detector' ? 'barcode' : 'qrcode';
        await app.startCodeCamera();
        await settle();
        assert.deepEqual(lines(app), [['#P1', 1]], 'the code was read');
        await act(app, camera);
        platform.timers.advance(5000);
        await settle();
        assert.equal(camera.tracks.length, 1, 'the camera did not open again');
        assert.equal(camera.tracks[0].stopped, true);
        assert.equal(app.isCameraScanning, false);
        assert.deepEqual(
          lines(app).filter(([, quantity]) => quantity > 1),
          [],
          'the code was not added again',
        );
      });
    }
  }
});
