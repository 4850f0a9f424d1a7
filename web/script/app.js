import { browserPlatform } from './platform.js';
import { notificationsPart } from './notifications.js';
import { registerStatePart } from './register-state.js';
import { catalogPart } from './catalogue.js';
import { basketsPart } from './baskets.js';
import { checkoutPart } from './checkout.js';
import { salesQueuePart } from './sales-queue.js';
import { signInPart } from './sign-in.js';
import { sessionDialogsPart } from './session-dialogs.js';
import { scannerPart } from './scanner.js';
import { receiptPrinterPart } from './receipt-printer.js';
import { DIALOG_FLAGS, registerKeysPart } from './register-keys.js';
import { cameraPart } from './camera.js';
import { codeReaderPart } from './code-reader.js';
import { weighingPart } from './weighing.js';

// Merges component parts keeping getters live: spreading ({...part}) would
// evaluate each getter once and freeze its value.
export function mergeParts(...parts) {
  const target = {};
  for (const part of parts) {
    Object.defineProperties(target, Object.getOwnPropertyDescriptors(part));
  }
  return target;
}

// The register's parts, in the order they are merged.
export const PARTS = Object.freeze({
  notifications: notificationsPart,
  registerState: registerStatePart,
  catalogue: catalogPart,
  baskets: basketsPart,
  weighing: weighingPart,
  checkout: checkoutPart,
  salesQueue: salesQueuePart,
  signIn: signInPart,
  sessionDialogs: sessionDialogsPart,
  scanner: scannerPart,
  camera: cameraPart,
  codeReader: codeReaderPart,
  receiptPrinter: receiptPrinterPart,
  registerKeys: registerKeysPart,
});

// What each part reads, writes or calls through `this` that another part
// defines: the contract between parts. tests/web/app.test.js derives these
// lists from the parts' source and fails when one is incomplete or lists a
// name the part no longer uses.
export const PART_CONTRACT = Object.freeze({
  notifications: [],
  registerState: [
    'activeCartIndex',
    'cart',
    'carts',
    'enumerate_cameras',
    'handleConnectionRestored',
    'noteServerReached',
    'openCheckout',
    'restoreCatalogue',
    'restorePendingSales',
    'startCatalogueRefresh',
    'restoreShiftStats',
    'serverUnreachable',
    'showPinLock',
    'showToast',
    'startBaskets',
    'watchCameraPageHide',
    'watchReaderBursts',
  ],
  catalogue: ['authStore', 'isOnlineMode', 'showToast'],
  baskets: [
    'askQuantity',
    'authStore',
    'cashGiven',
    'config',
    'findProduct',
    'manualBarcode',
    'playSound',
    'releaseBasketStock',
    'releaseStock',
    'reloadProductsFromCache',
    'reserveStock',
    'showToast',
  ],
  weighing: ['addQuantity', 'config', 'playSound', 'showToast'],
  checkout: [
    'activeBasket',
    'add_pending',
    'authStore',
    'cart',
    'carts',
    'config',
    'journalSale',
    'playSound',
    'resetCurrentCart',
    'scannedLabels',
    'settleSale',
    'showToast',
    'sync_current_cart_state',
    'total',
    'update_product_stock',
    'hasReceiptPrinter',
    'printReceiptOnPrinter',
  ],
  salesQueue: ['authStore', 'isOnlineMode', 'showToast'],
  signIn: [
    'authStore',
    'cameraScannerEnabled',
    'isAuthenticated',
    'load_stock',
    'playSound',
    'showToast',
    'startCameraScan',
    'stopCameraScan',
  ],
  sessionDialogs: ['authStore', 'password', 'showToast', 'sync_statusBadgeClass'],
  scanner: ['addQuantity', 'addToCart', 'cart', 'config', 'findByCode', 'playSound', 'scannedLabels', 'showToast'],
  camera: ['manualBarcode', 'playSound', 'request_actication', 'scanQR', 'showToast'],
  codeReader: ['isAuthenticated', 'manualBarcode', 'scanBarcode'],
  receiptPrinter: ['authStore', 'config', 'isAuthenticated', 'lastReceipt', 'playSound', 'showToast'],
  registerKeys: [
    'config',
    'isAuthenticated',
    'is_locked',
    ...DIALOG_FLAGS,
    'carts',
    'cart',
    'create_cart',
    'switch_cart',
    'updateQuantity',
    'lineMinusDisabled',
    'processCheckout',
    'selectedPayment',
    'isProcessing',
    'stockLabel',
    'pinEntry',
  ],
});

// The register component. Each concern contributes a part built from the
// platform; parts close over the platform instead of storing it on the
// component, so the framework's reactive proxy never wraps host objects.
export function createPosApp(platform = browserPlatform()) {
  return mergeParts(...Object.values(PARTS).map((part) => part(platform)));
}
