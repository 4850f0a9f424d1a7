import { browserPlatform } from './platform.js';
import { notificationsPart } from './notifications.js';
import { registerStatePart } from './register-state.js';
import { catalogPart } from './catalogue.js';
import { basketsPart } from './baskets.js';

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
  );
}
