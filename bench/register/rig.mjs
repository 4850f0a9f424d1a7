// The register benchmark's set-up on top of the shared back-office rig: a back
// office seeded with a synthetic catalogue, and a signed-in session to seed
// into the page's local storage.
import { startBackoffice } from '../../e2e/fixtures.js';
import { signIn as signInTerminal } from '../../tests/support/backoffice.js';

export { buildE2ePage, launchChromium } from '../../e2e/fixtures.js';

// The back office with demo data plus `products` synthetic products.
// `listen` fixes its address (HOST:PORT); `page` false serves no page.
export async function startSeededBackoffice(products, { listen, page = true } = {}) {
  const server = await startBackoffice({ testHooks: false, page, products, ...(listen ? { listen } : {}) });
  return { server, productCount: server.productCount };
}

// Pairs a terminal, activates it and signs the first demo staff member in;
// returns the local-storage entries of that signed-in terminal.
export async function signIn({ server }) {
  return (await signInTerminal(server)).storage;
}
