// The receipt printer the shell drives directly (a thermal printer with the
// cash drawer on its kick port). Present only when the shell's bridge offers
// one: then every completed sale prints by itself, "Print Receipt" prints
// again, and the cash drawer opens for cash sales as the receipt starts or
// by the "Open drawer" action. Without one nothing here does anything, and
// receipts go through the print dialog as before.
//
// The shell counts and logs each opening of the drawer with the cause the
// page names (DRAWER_CAUSE; a new cause is a new word, nothing more).
//
// The receipt goes to the shell as a list of blocks (centred text, label and
// value rows, rules, a QR code of the transaction id), drawn by the shell
// in whatever script the text is in.

import { amount, lineGross, moneyText, orderDiscountLabel, taxLabel } from './money.js';
import { quantityText } from './units.js';

// Opening the drawer without a sale is for staff who may take payments: the
// ability every sign-in asks for and a back office can withhold per staff member.
export const DRAWER_ABILITY = 'pos:transactions';
export const NOT_PRINTED_TITLE = 'Receipt Not Printed';
export const NO_ANSWER = 'The receipt printer did not answer.';
export const DRAWER_OPENED_ANYWAY = 'The cash drawer has opened.';
export const RETRY_HINT = 'The sale is saved. Press "Print Receipt" to try again.';

// The shell's printer, or null: what the page learns from the bridge.
export function receiptPrinterOf(platform) {
  const printer = platform?.shell?.receiptPrinter;
  return printer && typeof printer.print === 'function' ? printer : null;
}

const text = (value, fields = {}) => ({ type: 'text', text: String(value ?? ''), ...fields });
const row = (left, right, fields = {}) => ({
  type: 'row',
  left: String(left ?? ''),
  right: String(right ?? ''),
  ...fields,
});
const rule = (style = 'dashed') => ({ type: 'rule', style });

// The receipt dialog's content, top to bottom, as printer blocks.
export function receiptBlocks(receipt, config = {}) {
  const cash = (value) => moneyText(config.currency, value);
  const blocks = [text(String(config.store_name ?? '').toUpperCase(), { align: 'center', bold: true, size: 'large' })];
  // A refund's receipt is headed so, with the sale it pays back.
  if (receipt.title) blocks.push(text(receipt.title, { align: 'center', bold: true, size: 'large' }));
  // The store's own address and telephone, as on the dialog; none is invented.
  if (config.address) blocks.push(text(config.address, { align: 'center', size: 'small' }));
  if (config.phone) blocks.push(text(`Tel: ${config.phone}`, { align: 'center', size: 'small' }));
  blocks.push(
    rule(),
    row('Receipt #:', receipt.id, { bold: true }),
    ...(receipt.refundOf ? [row('Refund of:', receipt.refundOf, { bold: true })] : []),
    row('Date:', receipt.date),
    row('Cashier:', receipt.cashier),
    row('Customer:', receipt.customer),
    rule(),
  );
  for (const item of receipt.items ?? []) {
    blocks.push(row(item.name, cash(item.lineGross ?? lineGross(item)), { bold: true }));
    blocks.push(text(`  ${quantityText(item, item.quantity)} x ${cash(item.sale_price)}`, { size: 'small' }));
    if (amount(item.lineDiscount) > 0) blocks.push(row('  Discount', `-${cash(item.lineDiscount)}`, { size: 'small' }));
  }
  blocks.push(rule(), row('Subtotal:', cash(receipt.subtotal)));
  if (amount(receipt.discountTotal) > 0) {
    blocks.push(row(`${orderDiscountLabel(receipt.discountPercent)}:`, `-${cash(receipt.discountTotal)}`));
  }
  blocks.push(
    row(`${taxLabel(receipt.taxRate ?? config.tax_rate)}:`, cash(receipt.taxTotal)),
    rule('solid'),
    row('TOTAL:', cash(receipt.total), { bold: true, size: 'large' }),
    rule(),
    row('Payment Method:', receipt.paymentMethod, { size: 'small', bold: true }),
  );
  if (receipt.paymentMethod === 'CASH') {
    blocks.push(row('Tendered:', cash(receipt.cashGiven), { size: 'small' }));
    blocks.push(row('Change:', cash(receipt.change), { size: 'small' }));
  }
  blocks.push(
    { type: 'gap' },
    text('*** Thank You for Shopping! ***', { align: 'center', size: 'small' }),
    text('Please keep receipt for returns', { align: 'center', size: 'small' }),
  );
  if (receipt.transaction_id) blocks.push({ type: 'qr', data: String(receipt.transaction_id) });
  return blocks;
}

// The shell's answer, or a failure of the same shape when the call itself fails.
async function ask(call) {
  try {
    const answer = await call();
    return answer && typeof answer === 'object' ? answer : { ok: false };
  } catch (error) {
    return { ok: false, error: String(error?.message ?? error ?? '') };
  }
}

// Why the drawer opens, as the shell logs it: the receipt at the end of a
// sale, "Print Receipt" afterwards, and the action without a sale.
export const DRAWER_CAUSE = Object.freeze({
  sale: 'sale',
  reprint: 'reprint',
  action: 'open-drawer',
  refund: 'refund',
  cashMove: 'cash-move',
});

// Whether the shell's answer says the drawer has opened. A shell that does
// not say (older than drawerOpened) opened it when the print went through.
function drawerOpened(answer) {
  return typeof answer.drawerOpened === 'boolean' ? answer.drawerOpened : answer.ok === true;
}

// Printing receipts on the shell's printer, for checkout: `available`, and
// `print(receipt, config)` resolving to the shell's answer ({ ok, warning,
// error }) with `drawerOpened`: whether this print opened the cash drawer.
// The drawer opens with the first print of a cash sale only: a reprint, or a
// retry after the pulse reached the printer, does not open it again (the
// shell holds the same rule by the sale's id).
export function receiptPrinting(platform) {
  const printer = receiptPrinterOf(platform);
  // The sale whose cash drawer has opened, or is opening now.
  let drawerOpenedFor = null;
  // The sale whose receipt was sent: later prints of it are reprints.
  let receiptSentFor = null;
  return {
    available: printer !== null,
    async print(receipt, config) {
      if (!printer || !receipt) return { ok: false, error: NO_ANSWER, drawerOpened: false };
      const sale = receipt.transaction_id ?? receipt.id;
      // A refund's receipt names its own cause.
      const cause = receiptSentFor === sale ? DRAWER_CAUSE.reprint : (receipt.drawerCause ?? DRAWER_CAUSE.sale);
      receiptSentFor = sale;
      const drawer = receipt.paymentMethod === 'CASH' && drawerOpenedFor !== sale;
      // Taken before the answer: a second press while this one prints asks for no drawer.
      if (drawer) drawerOpenedFor = sale;
      const answer = await ask(() =>
        printer.print({ drawer, cause, sale: String(sale ?? ''), blocks: receiptBlocks(receipt, config) }),
      );
      const opened = drawer && drawerOpened(answer);
      if (drawer && !opened && drawerOpenedFor === sale) drawerOpenedFor = null;
      return { ...answer, drawerOpened: opened };
    },
  };
}

// The printer's place on the page: whether there is one, and the "Open
// drawer" action. Receipts are printed by checkout (receiptPrinting).
export function receiptPrinterPart(platform) {
  const printer = receiptPrinterOf(platform);

  return {
    hasReceiptPrinter: printer !== null,

    // Prints blocks that are not a sale's receipt (the shift reports);
    // resolves to true once the printer has them.
    async printBlocksOnPrinter(blocks) {
      if (!printer) return false;
      const answer = await ask(() => printer.print({ drawer: false, blocks }));
      if (answer.ok === true) return true;
      this.showToast('error', 'Report Not Printed', answer.error || NO_ANSWER);
      this.playSound('error');
      return false;
    },

    // Opens the drawer for a cash move; the shell logs the cause.
    async openDrawerFor(cause) {
      if (!printer) return false;
      const answer = await ask(() => printer.openDrawer(cause));
      if (answer.ok === true) return true;
      this.showToast('error', 'Drawer Not Opened', answer.error || NO_ANSWER);
      this.playSound('error');
      return false;
    },

    // F8 opens the drawer where there is a printer to open it; elsewhere the
    // key is left to the engine.
    openCashDrawerKey(event) {
      if (!this.hasReceiptPrinter) return;
      event.preventDefault();
      this.openCashDrawer();
    },

    // A receipt or report block's two sides as the dialogs show them.
    blockLeft(block) {
      return block.left ?? block.text ?? '';
    },
    blockRight(block) {
      return block.right ?? '';
    },

    // The "Open drawer" action: no printing, for staff allowed to.
    async openCashDrawer() {
      if (!printer || !this.isAuthenticated) return;
      if (!this.authStore?.hasAbility(DRAWER_ABILITY)) {
        this.showToast('error', 'Permission Denied', 'Your account cannot open the cash drawer.');
        this.playSound('error');
        return;
      }
      const answer = await ask(() => printer.openDrawer(DRAWER_CAUSE.action));
      if (answer.ok === true || answer.drawerOpened === true) {
        this.showToast('info', 'Drawer Opened', 'The cash drawer was opened without a sale.');
      } else {
        this.showToast('error', 'Drawer Not Opened', answer.error || NO_ANSWER);
        this.playSound('error');
      }
    },
  };
}
