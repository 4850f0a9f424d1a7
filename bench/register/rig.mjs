// The register benchmark's set-up on top of the browser-test rig: a back
// office seeded with a synthetic catalogue, and a signed-in session to seed
// into the page's local storage.
import { startBackoffice } from '../../e2e/fixtures.js';

export { buildE2ePage, launchChromium } from '../../e2e/fixtures.js';

// The back office with demo data plus `products` synthetic products, and
// what it printed: the product count and the demo staff with their PINs.
// `listen` fixes its address (HOST:PORT); `page` false serves no page.
export async function startSeededBackoffice(products, { listen, page = true } = {}) {
  const args = ['--products', String(products)];
  if (listen) args.push('--listen', listen);
  const server = await startBackoffice({ testHooks: false, page, args });
  const output = server.output;
  return {
    server,
    productCount: Number(/Products: (\d+)/.exec(output)?.[1] ?? products),
    staff: [...output.matchAll(/^\s+.+? \(.+?\)\s+(\S+@\S+)\s+PIN (\d+)$/gm)].map((m) => ({ email: m[1], pin: m[2] })),
  };
}

async function post(apiUrl, route, body) {
  const response = await fetch(`${apiUrl}${route}`, {
    method: 'POST',
    headers: { Accept: 'application/json', 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok || answer.success === false) throw new Error(`${route} answered ${response.status}`);
  return answer;
}

// Pairs a terminal, activates it and signs the first demo staff member in;
// returns the local-storage entries of that signed-in terminal.
export async function signIn({ server, staff }) {
  const paired = await post(server.apiUrl, '/auth/register-device', {
    code: server.startCode,
    is_safe: true,
    finger_print: 'bench-terminal',
    client: 'bench',
    runtime: 'chromium',
  });
  const activation = await post(server.apiUrl, '/auth/device-activation', { terminal_token: paired.key });
  const login = await post(server.apiUrl, '/auth/login', {
    email: staff[0].email,
    password: staff[0].pin,
    terminal_token: paired.key,
    abilities: ['pos:access', 'pos:transactions', 'pos:offline-sync'],
  });
  const member = activation.staffs.find((record) => record.email === staff[0].email) ?? activation.staffs[0];
  return {
    terminal_token: paired.key,
    terminal_name: activation.terminal_name ?? 'Terminal',
    staffs: JSON.stringify(activation.staffs),
    staff: JSON.stringify(member),
    store: JSON.stringify(activation.stores?.[0] ?? {}),
    branche: JSON.stringify(activation.branches?.[0] ?? {}),
    pos_auth_token: login.data.token,
    pos_auth_user: JSON.stringify(login.data.user),
    pos_auth_abilities: JSON.stringify(login.data.abilities),
    pos_is_locked: 'false',
  };
}
