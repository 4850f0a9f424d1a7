// The header's token check and the two session dialogs: the session dialog
// (lock, device list, sign out here or everywhere) and the device dialog (the
// account's signed-in terminals, revoked one by one). The session store does
// the work; sign-outs and the lock bring the sign-in overlay back by
// themselves.
//
// Markup helpers: `deviceTitle(device)`, `deviceIp(device)`,
// `deviceLastActive(device)`, `deviceRevokeId(device)`, `syncStateIsDanger`.

export const REVOKING_MESSAGE = 'Revoking device token...';
export const REVOKE_FALLBACK = 'Could not revoke session.';

function text(value) {
  return value === undefined || value === null ? '' : String(value);
}

// The one entry listed when the device list cannot be fetched: this terminal.
export function placeholderDevice(deviceName) {
  return {
    id: 'dev-1',
    device_name: deviceName ?? null,
    is_current: true,
    last_active: 'Just now',
    ip_address: '127.0.0.1',
  };
}

export function deviceTitle(device) {
  return text(device?.device_name) || text(device?.name) || 'Terminal Session';
}

export function deviceIp(device) {
  return `IP: ${text(device?.ip_address) || '127.0.0.1'}`;
}

export function deviceLastActive(device) {
  return `Last active: ${text(device?.last_active) || 'Now'}`;
}

export function deviceRevokeId(device) {
  const id = device?.id;
  return id === undefined || id === null || id === '' ? device?.token_id : id;
}

function sameId(a, b) {
  return a !== undefined && a !== null && a !== '' && String(a) === String(b);
}

export function sessionDialogsPart() {
  return {
    showLogoutModal: false,
    showDevicesModal: false,
    devicesList: [],
    isFetchingDevices: false,
    deviceActionMessage: '',
    // The latest token check from the shield: 'valid', 'unreachable',
    // 'unverified', 'invalid', or null before the first.
    tokenCheck: null,

    deviceTitle,

    deviceKey(device) {
      return device.id ?? device.token_id;
    },

    // The session dialog's shift actions close it first.
    cashMoveFromSession() {
      this.showLogoutModal = false;
      this.openCashMove();
    },
    closeShiftFromSession() {
      this.showLogoutModal = false;
      this.openCloseShift();
    },
    deviceIp,
    deviceLastActive,
    deviceRevokeId,

    get syncStateIsDanger() {
      return String(this.sync_statusBadgeClass ?? '').includes('danger');
    },

    // The shield: verified only while the back office's latest word on the
    // token was that it is good and the server has not gone quiet since.
    get tokenVerified() {
      return this.tokenCheck === 'valid' && !this.serverUnreachable && this.isAuthenticated;
    },

    async triggerManualVerification() {
      this.showToast('info', 'Verifying Token', 'Pinging Halvane authentication server...');
      const outcome = await this.authStore.checkToken();
      this.tokenCheck = outcome;
      if (outcome === 'valid') this.showToast('success', 'Token Verified', 'Active session token is valid.');
      else if (outcome === 'unreachable')
        this.showToast('warning', 'Server Unreachable', 'The session stays signed in offline.');
      else if (outcome === 'unverified')
        this.showToast(
          'warning',
          'Token Not Verified',
          'The server could not check the token; the session stays signed in.',
        );
      else this.showToast('error', 'Verification Failed', 'Token invalid or server returned 401.');
    },

    // A lock or a sign-out lets the camera go, and a restart due with it.
    lockTerminal() {
      this.releaseCamera();
      this.authStore.lockTerminal();
      this.showLogoutModal = false;
      this.showToast('info', 'Terminal Locked', 'POS terminal has been locked.');
    },

    async logoutCurrentTerminal() {
      this.releaseCamera();
      await this.authStore.logout();
      this.showLogoutModal = false;
      this.password = '';
      this.showToast('info', 'Logged Out', 'Terminal session ended.');
    },

    async logoutAllDevices() {
      this.releaseCamera();
      await this.authStore.logoutAll();
      this.showLogoutModal = false;
      this.password = '';
      this.showToast('warning', 'Logged Out Everywhere', 'All terminal sessions across all devices revoked.');
    },

    async openDevicesModal() {
      this.showLogoutModal = false;
      this.showDevicesModal = true;
      this.isFetchingDevices = true;
      this.deviceActionMessage = '';
      let result;
      try {
        result = await this.authStore.fetchDevices();
      } finally {
        this.isFetchingDevices = false;
      }
      this.devicesList =
        result?.success === true && Array.isArray(result.data)
          ? result.data
          : [placeholderDevice(this.authStore.deviceName)];
    },

    async revokeDeviceSession(id) {
      this.deviceActionMessage = REVOKING_MESSAGE;
      let result;
      try {
        result = await this.authStore.revokeDevice(id);
      } finally {
        this.deviceActionMessage = '';
      }
      if (result?.success === true) {
        this.devicesList = this.devicesList.filter((device) => !sameId(device.id, id) && !sameId(device.token_id, id));
        this.showToast('success', 'Device Revoked', 'Session revoked successfully.');
      } else {
        this.showToast('error', 'Revocation Failed', result?.message || REVOKE_FALLBACK);
      }
    },
  };
}
