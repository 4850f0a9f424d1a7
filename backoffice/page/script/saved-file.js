// A file fetched for the owner to save: fetched with progress (and the
// session's handling of a refusal), then offered as a "Save" link, so the
// saving is the owner's own click. A browser lets a page start one download
// by itself, and holds back the next.

import { count } from './format.js';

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
