// Returns and shifts on the whole register (createPosApp) over fake platform
// pieces: a refund goes the sale's way and respects what is left to return;
// the first sale opens a shift; a closed shift goes to /shifts through the
// queue, and a back office without that route keeps it queued while sales go on.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { ANN, BEN, makeTill, queue, sell, settle, toastTexts } from './register-fixture.js';
import { fakeFetch, response } from './fakes.js';
import { fakeCamera } from './camera-fixture.js';
import { SHIFT_KEY } from '../../web/script/shift.js';

const REFUNDS = JSON.stringify(['pos:access', 'pos:transactions', 'pos:offline-sync', 'pos:refunds']);

const posted = (till, path) =>
  till.fetch.calls.filter((call) => String(call.url).endsWith(path)).map((call) => call.body);

describe('a refund on the register', () => {
  it('is journaled, posted as a refund of the sale, returns the stock and never goes beyond what was sold', async () => {
    const till = await makeTill({ storage: { pos_auth_abilities: REFUNDS } });
    await sell(till, 2, 2);
    const sale = posted(till, '/new-sale')[0];
    const stockAfterSale = till.app.findProduct(2).available_stock;

    await till.app.openReturns();
    assert.equal(till.app.returnsRecent.length, 1, 'the sale is listed');
    assert.equal(await till.app.lookupReturnSale(sale.transaction_id), true);
    assert.deepEqual(
      till.app.returnsLines.map(({ sold, returned, left }) => [sold, returned, left]),
      [[2, 0, 2]],
    );
    till.app.stepReturn(0, 1);
    await till.app.confirmRefund();
    const refund = posted(till, '/new-sale')[1];
    assert.equal(refund.is_refund, true);
    assert.equal(refund.refund_of, sale.transaction_id);
    assert.deepEqual(refund.products, [{ id: 2, quantity: 1, price: 150, discount: 0 }]);
    assert.equal(refund.total, 150);
    assert.equal(refund.sequence, sale.sequence + 1, 'numbered after the sale');
    assert.equal(till.app.findProduct(2).available_stock, stockAfterSale + 1);
    assert.equal(till.app.lastReceipt.title, 'REFUND');
    assert.equal(till.app.currentShift.records.at(-1).is_refund, true);

    // The second look counts the first refund; two more are refused.
    await till.app.openReturns();
    await till.app.lookupReturnSale(sale.transaction_id);
    assert.deepEqual(
      till.app.returnsLines.map(({ returned, left }) => [returned, left]),
      [[1, 1]],
    );
    till.app.returnsQuantities = { 0: 2 };
    await till.app.confirmRefund();
    assert.match(till.app.returnsError, /only 1 left/);
    assert.equal(posted(till, '/new-sale').length, 2, 'nothing more was sent');
  });

  it('needs an approver for staff without the refunds ability', async () => {
    const till = await makeTill();
    await sell(till, 1);
    await till.app.openReturns();
    await till.app.lookupReturnSale(posted(till, '/new-sale')[0].transaction_id);
    till.app.stepReturn(0, 1);
    assert.equal(till.app.refundNeedsApproval, true);
    await till.app.confirmRefund();
    assert.match(till.app.returnsError, /approval/);
    assert.equal(posted(till, '/new-sale').length, 1);
  });
});

describe('the returns dialog', () => {
  it("reads the receipt's QR code with the camera and lets the camera go when it closes", async () => {
    const frames = [];
    const camera = fakeCamera({ frames, Detector: null });
    const till = await makeTill({ storage: { pos_auth_abilities: REFUNDS }, camera: camera.platform });
    await sell(till, 2);
    const sale = posted(till, '/new-sale')[0];
    await till.app.openReturns();
    frames.push({ data: sale.transaction_id });
    await till.app.scanReturnReceipt();
    await settle();
    assert.equal(till.app.returnsSale?.transaction_id, sale.transaction_id);
    assert.equal(till.app.returnsCode, sale.transaction_id);
    assert.equal(camera.tracks.length, 1);
    assert.equal(camera.tracks[0].stopped, true, 'the camera stops at the first code');
    assert.equal(till.app.isCameraScanning, false);

    // Started again and closed: nothing left running, and no restart comes.
    await till.app.scanReturnReceipt();
    assert.equal(till.app.returnsCameraOn, true);
    assert.equal(till.app.cameraLiveAt(false), false, "the register's own Start/Stop stays at Start");
    assert.notEqual(camera.previews['returns-camera-preview'].srcObject, null, 'in its own preview');
    assert.equal(camera.previews['pos-camera-preview'].srcObject, null);
    till.app.closeReturns();
    assert.equal(camera.previews['returns-camera-preview'].srcObject, null);
    assert.equal(camera.tracks.at(-1).stopped, true);
    assert.equal(till.app.showReturnsModal, false);
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(camera.tracks.length, 2);
  });

  it('says when this terminal has no sales to return, and when a code matches none', async () => {
    const till = await makeTill({ storage: { pos_auth_abilities: REFUNDS } });
    await till.app.openReturns();
    assert.deepEqual(till.app.returnsRecent, []);
    assert.equal(till.app.returnsLoading, false);
    assert.equal(await till.app.lookupReturnSale('4-000099'), false);
    assert.match(till.app.returnsError, /No sale of this terminal matches "4-000099"/);
  });
});

describe('an approved refund on the register', () => {
  // A back office that approves Ben's PIN 2468, with a token when `proof` is given.
  function approvingServer(proof) {
    return fakeFetch((url, init) => {
      const path = String(url);
      if (path.endsWith('/new-sale')) return response(201, { success: true });
      if (path.endsWith('/auth/login')) {
        const body = JSON.parse(init.body);
        if (body.email !== BEN.email || body.password !== '2468') {
          return response(422, { message: 'Incorrect e-mail or PIN.', errors: { password: ['Incorrect PIN.'] } });
        }
        const data = { user: BEN, token: 'approver-session', abilities: ['pos:refunds'] };
        if (proof) data.approval_token = proof;
        return response(200, { success: true, data });
      }
      return response(200, {});
    });
  }

  for (const [what, proof] of [
    ['carries the approval token the PIN earned for this very refund', '1767139200.abcd'],
    ['goes without a token when the back office gives none', null],
  ]) {
    it(what, async () => {
      const till = await makeTill({
        storage: { staffs: JSON.stringify([ANN, BEN]), terminal_token: 'term-key' },
        fetch: approvingServer(proof),
      });
      await sell(till, 2, 2);
      const sale = posted(till, '/new-sale')[0];
      await till.app.openReturns();
      await till.app.lookupReturnSale(sale.transaction_id);
      till.app.stepReturn(0, 1);
      assert.equal(till.app.refundNeedsApproval, true);
      till.app.approverId = String(BEN.id);
      till.app.approverPin = '1111';
      await till.app.approveRefund();
      assert.equal(till.app.refundNeedsApproval, true, 'a wrong PIN approves nothing');
      till.app.approverPin = '2468';
      await till.app.approveRefund();
      assert.equal(till.app.refundNeedsApproval, false);
      await till.app.confirmRefund();

      const refund = posted(till, '/new-sale')[1];
      const asked = posted(till, '/auth/login').at(-1);
      assert.deepEqual(asked.refund_approval, {
        transaction_id: refund.transaction_id,
        refund_of: sale.transaction_id,
      });
      assert.equal(refund.approved_by, BEN.id);
      assert.equal(refund.approval_token, proof ?? undefined);
      assert.equal(Object.hasOwn(refund, 'approval_token'), proof !== null);
      if (proof) {
        const keys = Object.keys(refund);
        assert.equal(keys.indexOf('approval_token'), keys.indexOf('sold_at') + 1, 'after the fields it had before');
      }
      assert.equal(till.app.approverPin, '', 'the PIN is not kept');
    });
  }
});

describe('the shift on the register', () => {
  it('opens with the first sale, once, and closes to a record the queue keeps while /shifts is missing', async () => {
    const till = await makeTill({ storage: { [SHIFT_KEY]: '' } });
    assert.equal(till.app.currentShift, null);
    await sell(till, 1);
    await sell(till, 3);
    const opened = toastTexts(till.app).filter(([, title]) => title === 'Shift Opened');
    assert.equal(opened.length, 1, 'said once');
    assert.equal(till.app.currentShift.records.length, 2);
    assert.equal(till.storage.json(SHIFT_KEY).records.length, 2, 'kept in storage');

    till.app.cashMoveType = 'out';
    till.app.cashMoveAmount = '5';
    till.app.cashMoveReason = 'Milk for the staff room';
    await till.app.confirmCashMove();
    assert.equal(till.app.xReport.expected, 7.4, 'sales of 12.30 and 0.10, less 5 paid out');

    till.app.openCloseShift();
    till.app.countedTotal = '7';
    await till.app.confirmCount();
    assert.equal(till.app.closedReport.difference, -0.4);
    assert.equal(till.app.currentShift, null);
    assert.equal(till.storage.has(SHIFT_KEY), false);
    const [shift] = posted(till, '/shifts');
    assert.equal(shift.counted, 7);
    assert.equal(shift.expected, 7.4);
    assert.equal(shift.sequence, undefined, 'a shift takes no receipt number');
    await settle();
    // The back office answered 404: the record waits in the queue ...
    assert.deepEqual(
      queue(till.storage).map((entry) => [entry.kind, entry.state]),
      [['shift', 'failed']],
    );
    // ... and sales go on.
    await sell(till, 2);
    assert.equal(posted(till, '/new-sale').length, 3);
    assert.equal(till.app.currentShift.records.length, 1, 'the next sale opens a new shift');
  });
});

describe('the drawer and the receipt printer', () => {
  it('open for a cash refund (cause "refund") and a cash move ("cash-move"); the Z report prints without one', async () => {
    const printer = {
      jobs: [],
      causes: [],
      print: async (job) => {
        printer.jobs.push(JSON.parse(JSON.stringify(job)));
        return { ok: true };
      },
      openDrawer: async (cause) => {
        printer.causes.push(cause);
        return { ok: true };
      },
    };
    const till = await makeTill({
      storage: { pos_auth_abilities: REFUNDS },
      shell: { shell: 'tarvik-pos', receiptPrinter: printer },
    });
    await sell(till, 2);
    await till.app.openReturns();
    await till.app.lookupReturnSale(posted(till, '/new-sale')[0].transaction_id);
    till.app.stepReturn(0, 1);
    await till.app.confirmRefund();
    await settle();
    const refundJob = printer.jobs.at(-1);
    assert.deepEqual([refundJob.drawer, refundJob.cause], [true, 'refund']);
    assert.equal(refundJob.blocks[1].text, 'REFUND');

    till.app.cashMoveType = 'in';
    till.app.cashMoveAmount = '20';
    till.app.cashMoveReason = 'Change';
    await till.app.confirmCashMove();
    assert.deepEqual(printer.causes, ['cash-move']);

    till.app.openCloseShift();
    till.app.countedTotal = '20';
    await till.app.confirmCount();
    const zJob = printer.jobs.at(-1);
    assert.equal(zJob.drawer, false);
    assert.ok(zJob.blocks.some((block) => block.text === 'Z REPORT'));
    assert.ok(
      zJob.blocks.some((block) => block.left === 'Even:'),
      'float 0 + 150 - 150 + 20 counted 20',
    );
  });
});
