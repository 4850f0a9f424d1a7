import { browserPlatform } from './platform.js';
import { notificationsPart } from './notifications.js';
import { registerStatePart } from './register-state.js';
import { catalogPart } from './catalogue.js';
import { basketsPart } from './baskets.js';
import { signInPart } from './sign-in.js';
import { pairingCameraPart } from './pairing-camera.js';
import { sessionDialogsPart } from './session-dialogs.js';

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
    signInPart(platform),
    pairingCameraPart(platform),
    sessionDialogsPart(platform),
  );
}

// Cross-part calls of the sign-in parts: what they reach through `this`
// that another part owns.
//   sign-in.js        authStore (its loginOffline too), isAuthenticated
//                     (register state); showToast, playSound
//                     (notifications); load_stock (catalogue);
//                     togglePairingCamera, stopPairingCamera, pairingCameraOn
//                     (pairing camera); extractCodeFromUrl (scanning, used
//                     when present to parse a typed or read pairing code)
//   pairing-camera.js selectedCamera (scanning); showToast, playSound
//                     (notifications); request_actication, pairingCodeRecord
//                     (sign-in)
//   session-dialogs.js authStore, sync_statusBadgeClass (register state);
//                     showToast (notifications); password (sign-in)
