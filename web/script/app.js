import { browserPlatform } from './platform.js';
import { notificationsPart } from './notifications.js';
import { registerStatePart } from './register-state.js';
import { catalogPart } from './catalogue.js';
import { basketsPart } from './baskets.js';
import { scannerPart } from './scanner.js';

// Merges component parts keeping getters live: spreading ({...part}) would
// evaluate each getter once and freeze its value.
export function mergeParts(...parts) {
  const target = {};
  for (const part of parts) {
    Object.defineProperties(target, Object.getOwnPropertyDescriptors(part));
  }
  return target;
}

// The register component. Each concern contributes a part built from the
// platform; parts close over the platform instead of storing it on the
// component, so the framework's reactive proxy never wraps host objects.
export function createPosApp(platform = browserPlatform()) {
  return mergeParts(
    notificationsPart(platform),
    registerStatePart(platform),
    catalogPart(platform),
    basketsPart(platform),
    scannerPart(platform),
  );
}

// Contract of the scanner part (scanner.js).
// Calls the scanner makes on other parts through `this`:
//   addToCart(product)          baskets: a scanned product into the basket
//   products                    catalogue: the list scanned codes are looked up in
//   scannedLabels               baskets: the active basket's labels (working copy)
//   isAuthenticated             register state: reader bursts only on the register
//   request_actication(code)    sign-in: a code read in registration mode
//   showToast, playSound        notifications
// and calls other parts make on the scanner:
//   enumerate_cameras(), watchScanner()   register state, at start-up
//   startCameraScan(true), stopCameraScan(true)   sign-in's pairing form
//   manualBarcode                baskets: emptied with the basket
