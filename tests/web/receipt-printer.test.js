import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  DRAWER_ABILITY,
  DRAWER_OPENED_ANYWAY,
  receiptBlocks,
  receiptPrinterOf,
} from '../../web/script/receipt-printer.js';
import { makeTill, sell, sellBy, settle, toastTexts } from './register-fixture.js';

// The bridge's printer: records each request and answers through `answer`.
function fakePrinter(answer = () => ({ ok: true, bytes: 100 })) {
  const printer = {
    jobs: [],
    drawers: 0,
    print: async (receipt) => {
      printer.jobs.push(JSON.parse(JSON.stringify(receipt)));
      return answer(receipt);
    },
    causes: [],
    openDrawer: async (cause) => {
      printer.drawers += 1;
      printer.causes.push(cause);
      return answer(null);
    },
  };
  return printer;
}

async function tillWith(printer, options = {}) {
  return makeTill({ shell: { shell: 'tarvik-pos', receiptPrinter: printer }, ...options });
}

const blockTexts = (blocks) => blocks.map((block) => [block.text, block.left, block.right].filter(Boolean).join(' | '));

describe('the receipt printer', () => {
  it('is known only from the bridge: without it print_receipt keeps the print dialog', async () => {
    assert.equal(receiptPrinterOf({ shell: { shell: 'tarvik-pos' } }), null);
    assert.equal(receiptPrinterOf({ shell: null }), null);
    const till = await makeTill();
    assert.equal(till.app.hasReceiptPrinter, false);
    await sell(till, 1);
    assert.equal(till.app.showReceiptModal, true);
    assert.equal(till.platform.printed ?? 0, 0, 'nothing printed by itself');
    till.app.print_receipt();
    assert.equal(till.platform.printed, 1);
  });

  it('prints a cash sale by itself as the receipt dialog opens, the drawer first, and once more on "Print"', async () => {
    const printer = fakePrinter();
    const till = await tillWith(printer);
    assert.equal(till.app.hasReceiptPrinter, true);
    await sell(till, 2, 2);
    await settle();
    assert.equal(printer.jobs.length, 1);
    const [job] = printer.jobs;
    assert.equal(job.drawer, true);
    const texts = blockTexts(job.blocks);
    assert.ok(texts.includes('TARVIK-POS TERMINAL'));
    assert.ok(texts.includes('Cashier: | Ann Cashier'));
    assert.ok(texts.includes('Product 2 | ₦300.00'), texts.join('\n'));
    assert.ok(texts.includes('  2 x ₦150.00'));
    assert.ok(texts.includes('TOTAL: | ₦300.00'));
    assert.ok(texts.includes('Tendered: | ₦300.00'));
    assert.ok(texts.includes('Change: | ₦0.00'));
    const qr = job.blocks.at(-1);
    assert.equal(qr.type, 'qr');
    assert.equal(qr.data, till.app.lastReceipt.transaction_id);
    assert.match(qr.data, /\S/);
    assert.equal(till.platform.printed ?? 0, 0, 'no print dialog');

    till.app.print_receipt();
    await settle();
    assert.equal(printer.jobs.length, 2);
    assert.equal(printer.jobs[1].drawer, false, 'a reprint does not open the drawer again');
  });

  it('never opens the drawer for card or QR sales, and leaves tendered and change off', async () => {
    for (const method of ['card', 'qr']) {
      const printer = fakePrinter();
      const till = await tillWith(printer);
      await sellBy(till, method, 1);
      await settle();
      assert.equal(printer.jobs.length, 1, method);
      assert.equal(printer.jobs[0].drawer, false, method);
      const texts = blockTexts(printer.jobs[0].blocks);
      assert.ok(texts.includes(`Payment Method: | ${method.toUpperCase()}`));
      assert.ok(!texts.some((line) => line.startsWith('Tendered') || line.startsWith('Change')));
    }
  });

  it('keeps the sale when the printer fails, names the cause, and a retry prints with the drawer still to open', async () => {
    let down = true;
    const printer = fakePrinter(() =>
      down ? { ok: false, error: 'Receipt printer at 10.0.0.9:9100 refused the connection (is it on?)' } : { ok: true },
    );
    const till = await tillWith(printer);
    await sell(till, 1);
    await settle();
    assert.equal(till.app.showReceiptModal, true);
    assert.equal(till.app.shiftStats.salesCount, 1, 'the sale is booked');
    const [toast] = toastTexts(till.app).filter(([, title]) => title === 'Receipt Not Printed');
    assert.equal(toast[0], 'error');
    assert.match(toast[2], /refused the connection/);
    assert.match(toast[2], /Print Receipt/);

    down = false;
    till.app.print_receipt();
    await settle();
    assert.equal(printer.jobs.length, 2);
    assert.equal(printer.jobs[1].drawer, true, 'the cash drawer never opened, so the retry opens it');
  });

  it('names each print and drawer opening for the shell: the sale, then reprints of it, and the drawer action', async () => {
    const printer = fakePrinter();
    const till = await tillWith(printer, { storage: { pos_auth_abilities: JSON.stringify(['*']) } });
    await sell(till, 1);
    await settle();
    till.app.print_receipt();
    await settle();
    const sale = till.app.lastReceipt.transaction_id;
    assert.deepEqual(
      printer.jobs.map((job) => [job.cause, job.sale, job.drawer]),
      [
        ['sale', sale, true],
        ['reprint', sale, false],
      ],
    );
    await till.app.openCashDrawer();
    assert.deepEqual(printer.causes, ['open-drawer']);
  });

  it('never opens the drawer again once the printer took the pulse, even when the print then failed', async () => {
    // A printer that does not answer status queries and stalls mid-receipt:
    // the shell says the drawer opened although the receipt did not print.
    let answer = { ok: false, error: 'Receipt printer did not take the whole receipt in time', drawerOpened: true };
    const printer = fakePrinter(() => answer);
    const till = await tillWith(printer);
    await sell(till, 1);
    await settle();
    const [toast] = toastTexts(till.app).filter(([, title]) => title === 'Receipt Not Printed');
    assert.ok(toast[2].includes(DRAWER_OPENED_ANYWAY), toast[2]);
    answer = { ok: true, drawerOpened: false };
    till.app.print_receipt();
    await settle();
    assert.deepEqual(
      printer.jobs.map((job) => [job.cause, job.drawer]),
      [
        ['sale', true],
        ['reprint', false],
      ],
    );
  });

  it('tells the drawer action opened the drawer when the printer took the pulse but not the rest', async () => {
    const printer = fakePrinter(() => ({ ok: false, error: 'did not take the whole receipt', drawerOpened: true }));
    const till = await tillWith(printer, { storage: { pos_auth_abilities: JSON.stringify(['*']) } });
    await till.app.openCashDrawer();
    const titles = toastTexts(till.app).map(([, title]) => title);
    assert.ok(titles.includes('Drawer Opened') && !titles.includes('Drawer Not Opened'), titles.join());
  });

  it('asks for no second drawer while the first print is still on its way', async () => {
    const answers = [];
    const printer = fakePrinter(() => new Promise((resolve) => answers.push(resolve)));
    const till = await tillWith(printer);
    await sell(till, 1);
    await settle();
    assert.equal(printer.jobs.length, 1, 'the sale is printing');
    till.app.print_receipt();
    await settle();
    assert.deepEqual(
      printer.jobs.map((job) => job.drawer),
      [true, false],
    );
    // The first print never reached the printer: the drawer is still to open.
    for (const resolve of answers) resolve({ ok: false, error: 'refused the connection', drawerOpened: false });
    await settle();
    till.app.print_receipt();
    await settle();
    assert.equal(printer.jobs[2].drawer, true);
  });

  it('turns a bridge that throws or answers nothing into the same toast', async () => {
    for (const answer of [
      () => {
        throw new Error('port closed');
      },
      () => undefined,
    ]) {
      const till = await tillWith(fakePrinter(answer));
      await sell(till, 1);
      await settle();
      assert.ok(toastTexts(till.app).some(([type, title]) => type === 'error' && title === 'Receipt Not Printed'));
    }
  });

  it('opens the drawer without printing only for staff allowed to', async () => {
    const cases = [
      [['pos:access', 'pos:offline-sync'], 0, 'Permission Denied'],
      [['pos:access', DRAWER_ABILITY], 1, 'Drawer Opened'],
      [['pos:access', 'pos:transactions', 'pos:offline-sync'], 1, 'Drawer Opened'],
      [['*'], 1, 'Drawer Opened'],
    ];
    for (const [abilities, opened, title] of cases) {
      const printer = fakePrinter();
      const till = await tillWith(printer, { storage: { pos_auth_abilities: JSON.stringify(abilities) } });
      await till.app.openCashDrawer();
      assert.equal(printer.drawers, opened, abilities.join());
      assert.equal(printer.jobs.length, 0);
      assert.ok(
        toastTexts(till.app).some(([, t]) => t === title),
        `${abilities}: ${JSON.stringify(toastTexts(till.app))}`,
      );
    }
  });

  it('lays out discount and tax as the receipt dialog does', () => {
    const receipt = {
      id: 'REC-100001',
      date: 'd',
      cashier: 'Ann',
      customer: 'Walk-in Customer',
      items: [
        { name: 'Чай 茶 Τσάι', sale_price: 0.1, quantity: 3 },
        { name: 'Tea', sale_price: 2, quantity: 1, lineGross: 2, lineDiscount: 0.5, lineAmount: 1.5 },
      ],
      subtotal: 1.8,
      discountPercent: 12.5,
      discountTotal: 0.23,
      taxRate: 0.075,
      taxTotal: 0.12,
      total: 1.69,
      paymentMethod: 'CARD',
    };
    const texts = blockTexts(receiptBlocks(receipt, { store_name: 'Shop', currency: '₦', tax_rate: 0 }));
    assert.ok(texts.includes('Чай 茶 Τσάι | ₦0.30'));
    assert.ok(texts.includes('Tea | ₦2.00'));
    assert.ok(texts.includes('  Discount | -₦0.50'), 'the line discount under its line');
    assert.ok(texts.includes('Discount (12.5%): | -₦0.23'));
    assert.ok(texts.includes('Tax (7.5%): | ₦0.12'), 'the tax of the sale, as on screen');
    const noDiscount = blockTexts(receiptBlocks({ ...receipt, discountTotal: 0 }, { currency: '₦' }));
    assert.ok(!noDiscount.some((line) => line.startsWith('Discount')));
    assert.ok(!receiptBlocks(receipt, {}).some((block) => block.type === 'qr'), 'no QR without a transaction id');
    const withStore = blockTexts(receiptBlocks(receipt, { store_name: 'Shop', address: '1 Quay', phone: '0803' }));
    assert.ok(withStore.includes('1 Quay') && withStore.includes('Tel: 0803'), 'the store header is printed');
    const bare = blockTexts(receiptBlocks(receipt, { store_name: 'Shop' }));
    assert.ok(!bare.some((line) => line.startsWith('Tel:')) && bare[1] === '', 'no invented address or phone');
  });
});
