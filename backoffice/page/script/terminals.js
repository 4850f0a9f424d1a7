// The terminals screen: the registers paired with the shop, when each was
// last heard from, a new pairing code (as text and as a QR code for the
// register's camera), and revoking a register after a confirmation.
import { resultClient } from './api-results.js';
import { dateTime } from './format.js';
import { createPagedList, listQuery } from './paged-list.js';

export const STALE_AFTER_MS = 10 * 60 * 1000;

// Whether a terminal has been silent too long: the back office says so
// (`stale`); an older back office gives only `last_seen`, judged against
// the clock.
export function isStale(terminal, nowMs) {
  if (typeof terminal.stale === 'boolean') return terminal.stale;
  const seen = Date.parse(terminal.last_seen ?? '');
  return !Number.isFinite(seen) || nowMs - seen > STALE_AFTER_MS;
}

// api: the owner page's client; clock: { now() }; timers for the list.
export function createTerminalsScreen({ api, clock, timers }) {
  const list = createPagedList({
    timers,
    fetchPage: ({ offset, limit }) => api.get(`/terminals${listQuery({ offset, limit })}`),
  });

  const screen = {
    stores: [],
    notice: '',
    pairingStore: '',
    pairing: null, // { code, expires_at, qr_png }
    pairingError: '',
    creating: false,
    confirming: null, // the terminal whose revocation waits for a yes
    revoking: false,

    async start() {
      const [stores] = await Promise.all([api.get('/stores?limit=200'), this.list.load(0)]);
      this.stores = stores.success ? (stores.items ?? []) : [];
      if (this.pairingStore === '' && this.stores.length > 0) this.pairingStore = String(this.stores[0].id);
    },

    get confirmOpen() {
      return this.confirming !== null;
    },

    // Times as the server wrote them: the shop's clock, whatever the browser's zone.
    lastSeenText(terminal) {
      return terminal.last_seen ? dateTime(terminal.last_seen) : 'Never';
    },

    get expiryText() {
      return this.pairing?.expires_at ? dateTime(this.pairing.expires_at) : '';
    },

    stateText(terminal) {
      if (terminal.revoked) return 'Revoked';
      return this.stale(terminal) ? 'Not seen for over 10 minutes' : 'Seen in the last 10 minutes';
    },

    stale(terminal) {
      return !terminal.revoked && isStale(terminal, clock.now());
    },

    async newPairing() {
      if (this.creating) return;
      if (this.pairingStore === '') {
        this.pairingError = 'Choose the store the register will sell for.';
        return;
      }
      this.creating = true;
      this.pairingError = '';
      const result = await api.post('/terminals/pairing', { store: Number(this.pairingStore) });
      this.creating = false;
      if (!result.success) {
        this.pairing = null;
        this.pairingError = result.message || 'No pairing code could be made.';
        return;
      }
      this.pairing = { code: result.code, expires_at: result.expires_at ?? '', qr_png: qrImage(result.qr_png) };
    },

    closePairing() {
      this.pairing = null;
      return this.list.reload();
    },

    askRevoke(terminal) {
      this.confirming = terminal;
    },

    cancelRevoke() {
      this.confirming = null;
    },

    async confirmRevoke() {
      const terminal = this.confirming;
      if (!terminal || this.revoking) return;
      this.revoking = true;
      const result = await api.del(`/terminals/${terminal.id}`);
      this.revoking = false;
      this.confirming = null;
      this.notice = result.success
        ? `${terminal.name} is revoked; it has to be paired again.`
        : result.message || 'The terminal could not be revoked.';
      if (result.success) await this.list.reload();
    },
  };
  screen.list = list;
  return screen;
}

// Only a PNG data URL is put into the image: the address comes from the
// server's answer and goes into an <img src>.
export function qrImage(value) {
  return typeof value === 'string' && value.startsWith('data:image/png;base64,') ? value : '';
}

export function createTerminals(shared) {
  const resultApi = resultClient(shared.api);
  const { platform } = shared;
  const screen = createTerminalsScreen({ api: resultApi, clock: { now: () => platform.now() }, timers: platform });
  screen.init = function init() {
    shared.screens.on('terminals', { enter: () => this.start() });
  };
  return screen;
}
