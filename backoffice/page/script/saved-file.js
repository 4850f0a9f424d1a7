// A file fetched for the owner to save: fetched with progress (and the
// session's handling of a refusal), then offered as a "Save" link, so the
// saving is the owner's own click. A browser lets a page start one download
// by itself, and holds back the next.

import { bytes, count } from './format.js';

export function createSavedFile(platform) {
  return {
    url: '',
    name: '',
    // Keeps file ({ blob, name }) as the one on offer, forgetting the last.
    offer(file) {
      this.forget();
      this.url = platform.fileUrl(file.blob);
      this.name = file.name;
    },
    forget() {
      if (this.url) platform.forgetFileUrl(this.url);
      this.url = '';
      this.name = '';
    },
    get ready() {
      return this.url !== '';
    },
    get label() {
      return this.name ? `Save ${this.name}` : '';
    },
  };
}

// "Downloading… 12,345 bytes" as a file arrives.
export function progressText(received, expected) {
  return expected
    ? `Downloading… ${count(received)} of ${count(expected)} bytes`
    : `Downloading… ${count(received)} bytes`;
}

export const SESSION_ENDED_DOWNLOAD =
  'Your session ended before the file was ready. Sign in again, then download it again.';

// Why a download gave nothing, as the screen says it.
export function downloadProblem(error) {
  if (error?.status === 401) return SESSION_ENDED_DOWNLOAD;
  return error?.message || 'The file could not be fetched. Try again in a moment.';
}

// Every download of the page, the same way: a button starts it ("Preparing…"
// while the back office makes the file, then the bytes as they come), the
// finished file waits on its Save link (which takes the keyboard's focus),
// and a failure says why. `api.download` is the client's (it throws an
// ApiError on a refusal); `saveId` is the Save link's id; `preparing` what
// shows before the first byte; `readyText(file)` what shows once it is in.
export function createDownload(
  { api, platform },
  { saveId, preparing = 'Preparing the file…', readyText = (file) => `${file.name} is ready (${bytes(file.bytes)}).` },
) {
  return {
    working: false,
    progress: '',
    error: '',
    done: '',
    file: createSavedFile(platform),

    // Fetches path (with query); true when a file is on offer.
    async fetch(path, { query, fallbackName = 'download' } = {}) {
      if (this.working) return false;
      this.working = true;
      this.forget();
      this.progress = preparing;
      try {
        const file = await api.download(path, {
          query,
          fallbackName,
          onProgress: (received, expected) => {
            this.progress = progressText(received, expected);
          },
        });
        this.file.offer(file);
        this.done = readyText(file);
        platform.focus(saveId);
        return true;
      } catch (error) {
        // Only the client's refusals are answers; a fault in the page is not.
        if (typeof error?.status !== 'number') throw error;
        this.error = downloadProblem(error);
        return false;
      } finally {
        this.working = false;
        this.progress = '';
      }
    },

    // No file on offer, and nothing said about the last.
    forget() {
      this.file.forget();
      this.error = '';
      this.done = '';
    },
  };
}
