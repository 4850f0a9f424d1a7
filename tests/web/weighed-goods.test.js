import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_LABEL_LAYOUTS,
  labelLayoutOf,
  labelLayoutsOf,
  parseEan13Label,
  parseGs1Label,
  parseWeighedLabel,
} from '../../web/script/label-codes.js';
import { parseQuantity, quantityText, tilePriceText } from '../../web/script/units.js';
import { basketFigures, lineAmount } from '../../web/script/baskets.js';
import { buildSalePayload } from '../../web/script/checkout.js';
import { receiptBlocks } from '../../web/script/receipt-printer.js';
import { makeTill, product, settle } from './register-fixture.js';

// Twelve digits and their EAN-13 check digit, worked out the long way
// (odd positions x1, even x3, from the left).
function ean13(twelve) {
  let sum = 0;
  for (let i = 0; i < 12; i += 1) sum += Number(twelve[i]) * (i % 2 === 0 ? 1 : 3);
  return `${twelve}${(10 - (sum % 10)) % 10}`;
}

const APPLES = product(11, { uuid: '#00123', name: 'Apples', unit: 'kg', sale_price: 4.2, available_stock: 20 });
const CHEESE = product(12, { uuid: '#C12', barcode: '2100456', name: 'Cheese', unit: 'kg', sale_price: 25 });
const ROPE = product(13, { uuid: '#00013', name: 'Rope', unit: 'm', sale_price: 1.5 });
const SOAP = product(14, { uuid: '#S14', barcode: '09501101530003', name: 'Soap', sale_price: 2 });
const OLIVES = product(15, { uuid: '#OL', barcode: '09501101530010', name: 'Olives', unit: 'kg', sale_price: 12 });
// Item labels, one per piece, were stuck on a product sold by weight.
const FIGS = product(16, {
  uuid: '#FIG',
  name: 'Figs',
  unit: 'kg',
  sale_price: 9,
  labels: [{ id: 7, uuid: '#L-FIG1', status: 'available' }],
});
const WEIGHED = [APPLES, CHEESE, ROPE, SOAP, OLIVES, FIGS];

describe('labels with a weight or a price inside', () => {
  it('reads EAN-13 labels by the default layouts of their prefix', () => {
    const cases = [
      // prefix 23-29: item 5 digits, grams
      [ean13('230012300750'), { kind: 'weight', prefix: '23', item: '00123', value: 0.75 }],
      [ean13('290012312345'), { kind: 'weight', prefix: '29', item: '00123', value: 12.345 }],
      // prefix 02 and 20-22: item 5 digits, price with 2 decimals
      [ean13('020045600315'), { kind: 'price', prefix: '02', item: '00456', value: 3.15 }],
      [ean13('220045612345'), { kind: 'price', prefix: '22', item: '00456', value: 123.45 }],
      [ean13('200045600000'), { kind: 'price', prefix: '20', item: '00456', value: 0 }],
    ];
    for (const [code, expected] of cases) assert.deepEqual(parseEan13Label(code), expected, code);
  });

  it('leaves codes outside the shop ranges, and other lengths, to the catalogue', () => {
    for (const code of [ean13('400638133393'), ean13('010012300750'), '2300123007', '23001230075081', 'abc']) {
      assert.equal(parseEan13Label(code), null, code);
    }
  });

  it('calls a label with a wrong check digit a misread', () => {
    const good = ean13('230012300750');
    const bad = `${good.slice(0, 12)}${(Number(good[12]) + 1) % 10}`;
    assert.deepEqual(parseEan13Label(bad), { misread: bad });
    // Two neighbours swapped.
    const swapped = `${good.slice(0, 8)}${good[9]}${good[8]}${good.slice(10)}`;
    assert.notEqual(swapped, good);
    assert.deepEqual(parseEan13Label(swapped), { misread: swapped });
  });

  it('follows the store: its layouts replace the default of their prefix', () => {
    const layouts = labelLayoutsOf([
      { prefix: '21', item_digits: 4, kind: 'weight', decimals: 3 },
      { prefix: '25', item_digits: 6, kind: 'price', decimals: 1 },
    ]);
    // 21: item 4 digits, then 6 digits of grams.
    assert.deepEqual(parseEan13Label(ean13('211234001500'), layouts), {
      kind: 'weight',
      prefix: '21',
      item: '1234',
      value: 1.5,
    });
    // 25: item 6 digits, 4 digits of price with 1 decimal.
    assert.deepEqual(parseEan13Label(ean13('251234560125'), layouts), {
      kind: 'price',
      prefix: '25',
      item: '123456',
      value: 12.5,
    });
    // Untouched prefixes keep their default.
    assert.equal(parseEan13Label(ean13('230012300750'), layouts).kind, 'weight');
    assert.equal(layouts.length, DEFAULT_LABEL_LAYOUTS.length);
  });

  it('ignores store layouts that cannot be read', () => {
    const broken = [
      { prefix: '40', item_digits: 5, kind: 'price', decimals: 2 },
      { prefix: '23', item_digits: 5, kind: 'volume', decimals: 2 },
      { prefix: '23', item_digits: 10, kind: 'weight', decimals: 3 },
      { prefix: '23', item_digits: 5, kind: 'weight', decimals: 6 },
      { prefix: '23', item_digits: 2.5, kind: 'weight', decimals: 3 },
      null,
    ];
    for (const entry of broken) assert.equal(labelLayoutOf(entry), null, JSON.stringify(entry));
    assert.deepEqual(labelLayoutsOf(broken), labelLayoutsOf(undefined));
  });

  it('reads GS1 element strings with a net weight or a price', () => {
    const GS = '\u001d';
    const cases = [
      ['010950110153001031030007 50'.replaceAll(' ', ''), { kind: 'weight', value: 0.75, gtin: '09501101530010' }],
      ['0109501101530010310200012510ABC', { kind: 'weight', value: 1.25, gtin: '09501101530010' }],
      [`]C10109501101530010392212345`, { kind: 'price', value: 123.45, gtin: '09501101530010' }],
      // A batch of variable length ended by GS, then the weight.
      [`010950110153001010LOT7${GS}3105012345`, { kind: 'weight', value: 0.12345, gtin: '09501101530010' }],
      ['(01)09501101530010(3103)000750', { kind: 'weight', value: 0.75, gtin: '09501101530010' }],
      ['(01)09501101530010(3922)315', { kind: 'price', value: 3.15, gtin: '09501101530010' }],
    ];
    for (const [text, expected] of cases) assert.deepEqual(parseGs1Label(text), expected, text);
  });

  it('leaves GS1 strings without a weight or price, and broken ones, alone; a bad GTIN is a misread', () => {
    for (const text of ['0109501101530010', '010950110153001010LOT7', '01095011015300103103', 'hello']) {
      assert.equal(parseGs1Label(text), null, text);
    }
    assert.deepEqual(parseGs1Label('0109501101530011310300075 0'.replaceAll(' ', '')), { misread: '09501101530011' });
  });

  it('reads either kind through one entry, a typed "#" in front or not', () => {
    assert.equal(parseWeighedLabel(`#${ean13('230012300750')}`).value, 0.75);
    assert.equal(parseWeighedLabel('(01)09501101530010(3103)000750').gtin, '09501101530010');
    assert.equal(parseWeighedLabel('#P1'), null);
  });
});

describe('quantities of measured products', () => {
  it('reads typed quantities: up to three decimals for measured units, whole numbers for pieces', () => {
    const kg = { unit: 'kg' };
    const table = [
      ['0.75', kg, 0.75],
      ['0,750', kg, 0.75],
      ['.5', kg, 0.5],
      ['2', kg, 2],
      ['1.2345', kg, null],
      ['0', kg, null],
      ['-1', kg, null],
      ['abc', kg, null],
      ['', kg, null],
      ['3', {}, 3],
      ['1.5', {}, null],
    ];
    for (const [text, item, expected] of table)
      assert.equal(parseQuantity(text, item), expected, `${text} ${item.unit}`);
  });

  it('shows the price per unit and the measured quantity', () => {
    assert.equal(tilePriceText(APPLES, '₦'), '₦4.20 / kg');
    assert.equal(tilePriceText(product(1, { sale_price: 12.3 }), '₦'), '₦12.3');
    assert.equal(quantityText(APPLES, 0.75), '0.750 kg');
    assert.equal(quantityText({}, 3), '3');
  });

  it('rounds a measured line to the cent, and a labelled part to exactly its label', () => {
    const cases = [
      [{ unit: 'kg', sale_price: 4.2, quantity: 0.75 }, 3.15],
      [{ unit: 'kg', sale_price: 4.2, quantity: 0.333 }, 1.4],
      [{ unit: 'kg', sale_price: 2.99, quantity: 1.005 }, 3.0],
      [{ unit: 'g', sale_price: 0.035, quantity: 125 }, 4.38],
      // 25.00 / kg priced at 3.15 by its label: 0.126 kg, which would be 3.15 anyway,
      [{ unit: 'kg', sale_price: 25, quantity: 0.126, label_amount: 3.15, label_quantity: 0.126 }, 3.15],
      // 25.00 / kg priced at 3.17: 0.127 kg would be 3.175; the label's price stands.
      [{ unit: 'kg', sale_price: 25, quantity: 0.127, label_amount: 3.17, label_quantity: 0.127 }, 3.17],
      // a labelled part plus a weighed part
      [{ unit: 'kg', sale_price: 25, quantity: 1.127, label_amount: 3.17, label_quantity: 0.127 }, 28.17],
    ];
    for (const [line, expected] of cases) assert.equal(lineAmount(line), expected, JSON.stringify(line));
    const figures = basketFigures(
      cases.map(([line]) => line),
      0,
      0,
    );
    assert.equal(
      Math.round(figures.subtotal * 100),
      Math.round(cases.reduce((sum, [, value]) => sum + value, 0) * 100),
    );
  });
});

function withShell(scale) {
  return { scale: { weigh: async () => scale.shift() ?? { ok: false, status: 'no-answer' } } };
}

describe('weighed goods at the counter', () => {
  it('asks for the quantity of a tapped weighed product, and sells the fraction', async () => {
    const { app } = await makeTill({ catalogue: WEIGHED });
    const apples = app.findProduct(11);
    app.addToCart(apples);
    assert.equal(app.showQuantityModal, true);
    assert.equal(app.cart.length, 0);
    app.quantityInput = '0.7505';
    app.confirmQuantity();
    assert.match(app.quantityError, /three decimals/);
    assert.equal(app.cart.length, 0);
    app.quantityInput = '0,75';
    app.confirmQuantity();
    assert.equal(app.showQuantityModal, false);
    assert.equal(app.cart[0].quantity, 0.75);
    assert.equal(app.lineQuantityText(app.cart[0]), '0.750 kg');
    assert.equal(app.lineTotalText(app.cart[0]), `${app.config.currency}3.15`);
    assert.equal(apples.available_stock, 19.25);
    assert.equal(app.cartUnits, 1);

    // The line's field replaces the quantity; the stock follows to the gram.
    assert.equal(app.setLineQuantity(0, '0.1'), true);
    assert.equal(apples.available_stock, 19.9);
    assert.equal(app.setLineQuantity(0, '25'), false);
    assert.equal(app.setLineQuantity(0, '1.0001'), false);
    assert.equal(app.cart[0].quantity, 0.1);
    // The + and - keys count pieces; a weighed line keeps its quantity.
    const key = (k) => ({ key: k, target: { tagName: 'LI' }, preventDefault() {} });
    app.lineKey(key('+'), 0, app.newPackCounters());
    app.lineKey(key('-'), 0, app.newPackCounters());
    assert.equal(app.cart[0].quantity, 0.1);
    app.removeFromCart(0);
    assert.equal(apples.available_stock, 20);
  });

  it('weighs on the scale when the shell has one; motion, zero and overload leave the line', async () => {
    const answers = [
      { ok: false, status: 'motion' },
      { ok: false, status: 'zero' },
      { ok: false, status: 'overload' },
      { ok: false, status: 'no-answer' },
      { ok: true, weight: 0.75 },
    ];
    const { app } = await makeTill({ catalogue: WEIGHED, shell: withShell(answers) });
    assert.equal(app.hasScale, true);
    const titles = [];
    const show = app.showToast.bind(app);
    app.showToast = (type, title, message) => {
      titles.push(title);
      show(type, title, message);
    };
    for (let i = 0; i < 4; i += 1) {
      app.addToCart(app.findProduct(11));
      await settle();
      assert.equal(app.cart.length, 0);
      // Only a scale that cannot be reached leaves the weight to be typed.
      assert.equal(app.showQuantityModal, i === 3, titles.at(-1));
    }
    assert.deepEqual(titles, ['Scale Not Steady', 'Nothing on the Scale', 'Scale Overloaded', 'Scale Not Answering']);
    app.closeQuantity();
    app.addToCart(app.findProduct(11));
    await settle();
    assert.equal(app.showQuantityModal, false);
    assert.equal(app.cart[0].quantity, 0.75);
    // A product sold by the metre still gets the number field.
    app.addToCart(app.findProduct(13));
    assert.equal(app.showQuantityModal, true);
  });

  it('sells weight and price labels by reader, at the unit price or the label price exactly', async () => {
    const { app } = await makeTill({ catalogue: WEIGHED });
    app.manualBarcode = ean13('230012300750');
    app.scanBarcode();
    assert.equal(app.cart[0].name, 'Apples');
    assert.equal(app.cart[0].quantity, 0.75);
    // Cheese by the barcode of prefix and item, for its label's price.
    app.manualBarcode = ean13('210045600317');
    app.scanBarcode();
    const cheese = app.cart[1];
    assert.equal(cheese.name, 'Cheese');
    assert.equal(cheese.quantity, 0.127);
    assert.equal(app.lineTotalText(cheese), `${app.config.currency}3.17`);
    // A GS1 string by GTIN.
    app.scanQR('0109501101530010310300050 0'.replaceAll(' ', ''));
    assert.equal(app.cart[2].name, 'Olives');
    assert.equal(app.cart[2].quantity, 0.5);
    assert.equal(app.subtotal, 3.15 + 3.17 + 6);

    const payload = buildSalePayload(app.activeBasket(), { paymentMethod: 'cash', taxRate: 0 });
    assert.deepEqual(
      payload.products.map((item) => [item.quantity, item.amount ?? null]),
      [
        [0.75, null],
        [0.127, 3.17],
        [0.5, null],
      ],
    );
    assert.equal(payload.subtotal, 12.32);
    const printed = receiptBlocks({ items: app.cart, paymentMethod: 'CARD' }, { currency: '$' });
    assert.ok(printed.some((block) => block.type === 'row' && block.left === 'Cheese' && block.right === '$3.17'));
    assert.ok(printed.some((block) => block.text === '  0.127 kg x $25.00'));
  });

  it('refuses labels it cannot sell and misread labels, adding nothing', async () => {
    const { app } = await makeTill({ catalogue: WEIGHED });
    const seen = [];
    const show = app.showToast.bind(app);
    app.showToast = (type, title, message) => {
      seen.push(title);
      show(type, title, message);
    };
    const good = ean13('230012300750');
    const cases = [
      [`${good.slice(0, 12)}${(Number(good[12]) + 1) % 10}`, 'Misread Code'],
      [ean13('239999900750'), 'Not Found'],
      // Soap is sold by the piece.
      ['0109501101530003310300050 0'.replaceAll(' ', ''), 'Label Not Accepted'],
      // Rope by the metre takes no weight.
      [ean13('230001300750'), 'Label Not Accepted'],
      // An item label sells one piece, which a product sold by weight has not.
      ['https://shop.example/p#FIG/L-FIG1', 'Label Not Accepted'],
    ];
    for (const [code, title] of cases) {
      seen.length = 0;
      app.manualBarcode = code;
      app.scanBarcode();
      assert.deepEqual(seen, [title], code);
      assert.equal(app.cart.length, 0);
      assert.equal(app.manualBarcode, code);
      assert.deepEqual(app.scannedLabels, [], 'no label is recorded');
    }
  });

  it('takes its label layouts from the store', async () => {
    const store = {
      id: 4,
      name: 'Deli',
      label_layouts: [{ prefix: '23', item_digits: 5, kind: 'price', decimals: 2 }],
    };
    const { app } = await makeTill({
      catalogue: WEIGHED,
      storage: { store: JSON.stringify(store), stores: JSON.stringify([store]) },
    });
    app.manualBarcode = ean13('230012300315');
    app.scanBarcode();
    assert.equal(app.cart[0].quantity, 0.75);
    assert.equal(app.lineTotalText(app.cart[0]), `${app.config.currency}3.15`);
  });
});

describe('a reader that sends the group separator', () => {
  it('keeps Ctrl+] inside a burst as GS, so a GS1 string with a batch reads', async () => {
    const { readerBurstDetector } = await import('../../web/script/reader-burst.js');
    const reader = readerBurstDetector({ maxGapMs: 50, minLength: 4 });
    const text = '010950110153001010LOT7';
    let at = 1000;
    const keys = [...text].map((key) => ({ key }));
    keys.push({ key: ']', ctrlKey: true }, ...[...'3103000500'].map((key) => ({ key })), { key: 'Enter' });
    let code = null;
    for (const key of keys) {
      at += 3;
      code = reader.key({ timeStamp: at, ...key }).code ?? code;
    }
    assert.equal(code, `${text}\u001d3103000500`);
    assert.deepEqual(parseGs1Label(code), { kind: 'weight', value: 0.5, gtin: '09501101530010' });
    // Ctrl+] typed on its own is no code.
    assert.equal(reader.key({ timeStamp: at + 500, key: ']', ctrlKey: true }).code, null);
  });
});

describe('the camera and GS1 DataBar', () => {
  it('asks a detector for DataBar only where it says it reads it', async () => {
    const { detectorFormats, DETECTOR_FORMATS } = await import('../../web/script/camera.js');
    class Embedded {
      static async getSupportedFormats() {
        return [...DETECTOR_FORMATS, 'databar', 'databar_expanded', 'aztec'];
      }
    }
    class Plain {}
    class Broken {
      static async getSupportedFormats() {
        throw new Error('no list');
      }
    }
    assert.deepEqual(await detectorFormats(Embedded), [...DETECTOR_FORMATS, 'databar', 'databar_expanded']);
    assert.deepEqual(await detectorFormats(Plain), [...DETECTOR_FORMATS]);
    assert.deepEqual(await detectorFormats(Broken), [...DETECTOR_FORMATS]);
  });
});
