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
import { cameraPart } from './camera.js';
import { codeReaderPart } from './code-reader.js';

// Merges component parts keeping getters live: spreading ({...part}) would
// evaluate each getter once and freeze its value.
export function mergeParts(...parts) {
  const target = {};
  for (const part of parts) {
    Object.defineProperties(target, Object.getOwnPropertyDescriptors(part));
  }
  return target;
}

// What each part calls on, or reads from, another through `this`: the
// contract between parts. A part's own fields and operations are not listed.
export const PART_CONTRACT = Object.freeze({
  catalogue: ['authStore.client.getProducts'],
  baskets: [
    'config',
    'authStore.hasAbility',
    'cashGiven',
    'manualBarcode',
    'showToast',
    'playSound',
    'findProduct',
    'reserveStock',
    'releaseStock',
    'releaseBasketStock',
    'reloadProductsFromCache',
  ],
  checkout: [
    'config',
    'authStore.staff',
    'authStore.token',
    'authStore.client.baseUrl',
    'cart',
    'total',
    'activeBasket',
    'carts',
    'sync_current_cart_state',
    'resetCurrentCart',
    'scannedLabels',
    'update_product_stock',
    'journalSale',
    'settleSale',
    'add_pending',
    'showToast',
    'playSound',
  ],
  salesQueue: ['isOnlineMode', 'authStore', 'showToast'],
  signIn: [
    'authStore.loginOffline',
    'isAuthenticated',
    'showToast',
    'playSound',
    'load_stock',
    'startCameraScan',
    'stopCameraScan',
    'cameraScannerEnabled',
    'extractCodeFromUrl',
  ],
  scanner: [
    'addToCart',
    'products',
    'scannedLabels',
    'isAuthenticated',
    'request_actication',
    'showToast',
    'playSound',
  ],
  sessionDialogs: ['authStore', 'sync_statusBadgeClass', 'showToast', 'password'],
  registerState: [
    'newBasket',
    'restorePendingSales',
    'restoreShiftStats',
    'handleConnectionRestored',
    'openCheckout',
    'showToast',
    'watchReaderBursts',
    'watchCameraPageHide',
    'enumerate_cameras',
  ],
});

// The register component. Each concern contributes a part built from the
// platform; parts close over the platform instead of storing it on the
// component, so the framework's reactive proxy never wraps host objects.
export function createPosApp(platform = browserPlatform()) {
  return mergeParts(
    notificationsPart(platform),
    registerStatePart(platform),
    catalogPart(platform),
    basketsPart(platform),
    checkoutPart(platform),
    salesQueuePart(platform),
    signInPart(platform),
    sessionDialogsPart(platform),
    scannerPart(platform),
    cameraPart(platform),
    codeReaderPart(platform),
  );
}
