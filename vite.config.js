import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('./web', import.meta.url));

// TARVIK_API_BASE_URL is the build-time API base address (empty: the page's
// built-in default). TARVIK_OUT_DIR lets a test build go somewhere other than dist/.
export default defineConfig({
  root,
  publicDir: false,
  define: {
    __TARVIK_API_BASE_URL__: JSON.stringify(process.env.TARVIK_API_BASE_URL ?? ''),
  },
  build: {
    outDir: process.env.TARVIK_OUT_DIR || fileURLToPath(new URL('./dist', import.meta.url)),
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
});
