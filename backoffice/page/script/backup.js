// The backup screen: a consistent copy of the shop's data, downloaded.

import { bytes } from './format.js';
import { createSavedFile, progressText } from './saved-file.js';

export function createBackup(shared) {
  const { api, platform } = shared;
  return {
    working: false,
    progress: '',
    error: '',
    done: '',
    file: createSavedFile(platform),

    async download() {
      if (this.working) return;
      this.working = true;
      this.error = '';
      this.done = '';
      this.file.forget();
      this.progress = 'Making a consistent copy…';
      try {
        const file = await api.download('/backup', {
          fallbackName: 'tarvik-backup',
          onProgress: (received, expected) => {
            this.progress = progressText(received, expected);
          },
        });
        this.file.offer(file);
        this.done = `The copy is ready (${bytes(file.bytes)}). Save it somewhere other than this server.`;
        platform.focus('backup-save');
      } catch (error) {
        if (error.status !== 401) this.error = error.message;
      } finally {
        this.working = false;
        this.progress = '';
      }
    },
  };
}
