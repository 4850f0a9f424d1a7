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
import { registerKeysPart } from './register-keys.js';
import { cameraPart } from './camera.js';
import { codeReaderPart } from './code-reader.js';
import { weighingPart } from './weighing.js';
import { returnsPart } from './returns.js';
import { shiftPart } from './shift.js';

// Merges component parts keeping getters live: spreading ({...part}) would
// evaluate each getter once and freeze its value. A part's own start-up is
// its optional `start()`: the merged component's `init()` (which the page
// framework calls once, on the reactive component) runs them in the order the
// parts are given.
export function mergeParts(...parts) {
  const target = {};
  const starts = [];
  for (const part of parts) {
    const { start, ...fields } = Object.getOwnPropertyDescriptors(part);
    Object.defineProperties(target, fields);
    if (typeof start?.value === 'function') starts.push(start.value);
  }
  Object.defineProperty(target, 'init', {
    value() {
      for (const start of starts) start.call(this);
    },
    enumerable: true,
    configurable: true,
    writable: true,
  });
  return target;
}

// The register's parts, in the order they are merged and started.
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
  shift: shiftPart,
  returns: returnsPart,
  registerKeys: registerKeysPart,
});

// Which parts each part may use through `this` (read, write or call a name
// the other part defines): the allowed edges between parts. They form no
// cycle, so every part can be understood from the ones below it.
// tests/web/app.test.js derives the edges from the parts' source and fails
// on an edge not listed here, a listed edge no longer used, or a cycle.
// What two parts share otherwise is a module both import, or a callback
// handed in (the camera's `onCode`, the basket's `measuredProduct`).
export const PART_CONTRACT = Object.freeze({
  notifications: [],
  registerState: ['notifications'],
  catalogue: ['notifications', 'registerState'],
  weighing: ['notifications', 'registerState', 'baskets'],
  baskets: ['notifications', 'registerState', 'catalogue'],
  checkout: ['notifications', 'registerState', 'catalogue', 'baskets', 'salesQueue', 'shift'],
  salesQueue: ['notifications', 'registerState'],
  camera: ['notifications', 'registerState'],
  signIn: ['notifications', 'registerState', 'catalogue', 'camera', 'shift'],
  sessionDialogs: ['notifications', 'registerState', 'signIn', 'camera', 'shift'],
  scanner: ['notifications', 'registerState', 'catalogue', 'baskets', 'camera'],
  codeReader: ['registerState', 'baskets', 'scanner', 'registerKeys'],
  receiptPrinter: ['notifications', 'registerState'],
  shift: ['notifications', 'registerState', 'salesQueue', 'receiptPrinter'],
  returns: [
    'notifications',
    'registerState',
    'catalogue',
    'salesQueue',
    'checkout',
    'receiptPrinter',
    'shift',
    'camera',
  ],
  registerKeys: [
    'registerState',
    'catalogue',
    'baskets',
    'weighing',
    'checkout',
    'salesQueue',
    'signIn',
    'sessionDialogs',
    'shift',
    'returns',
  ],
});

// The register component. Each concern contributes a part built from the
// platform; parts close over the platform instead of storing it on the
// component, so the framework's reactive proxy never wraps host objects.
export function createPosApp(platform = browserPlatform()) {
  return mergeParts(...Object.values(PARTS).map((part) => part(platform)));
}
