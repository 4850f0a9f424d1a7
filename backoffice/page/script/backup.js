// The backup screen: a consistent copy of the shop's data, downloaded.

import { bytes } from './format.js';
import { createDownload } from './saved-file.js';

export function createBackup(shared) {
  const copy = createDownload(shared, {
    saveId: 'backup-save',
    preparing: 'Making a consistent copy…',
    readyText: (file) => `The copy is ready (${bytes(file.bytes)}). Save it somewhere other than this server.`,
  });
  return {
    copy,
    // Through `this`: the page's framework sees changes made through its own view of the screen.
    download() {
      return this.copy.fetch('/backup', { fallbackName: 'tarvik-backup' });
    },
  };
}
