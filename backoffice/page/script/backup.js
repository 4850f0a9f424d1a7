// The backup screen: a consistent copy of the shop's data, downloaded.

import { bytes } from './format.js';

export function createBackup(shared) {
  const { api, platform } = shared;
  return {
    working: false,
    progress: '',
    error: '',
    done: '',

    async download() {
      if (this.working) return;
      this.working = true;
      this.error = '';
      this.done = '';
      this.progress = 'Making a consistent copy…';
      try {
        const file = await api.download('/backup', {
          fallbackName: 'tarvik-backup',
          onProgress: (received, expected) => {
            this.progress = expected
              ? `Downloading… ${bytes(received)} of ${bytes(expected)}`
              : `Downloading… ${bytes(received)}`;
          },
        });
        platform.saveFile(file.blob, file.name);
        this.done = `Saved ${file.name} (${bytes(file.bytes)}). Keep it somewhere other than this server.`;
      } catch (error) {
        if (error.status !== 401) this.error = error.message;
      } finally {
        this.working = false;
        this.progress = '';
      }
    },
  };
}
