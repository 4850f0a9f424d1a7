import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';
import tailwindcss from 'tailwindcss';
import autoprefixer from 'autoprefixer';

// The owner's page (backoffice/page/), served by the back office at /admin/.
// TARVIK_ADMIN_OUT_DIR names where the build goes (CMake's build tree);
// without it, dist-admin/.
const root = fileURLToPath(new URL('./backoffice/page', import.meta.url));
const tailwindConfig = fileURLToPath(new URL('./tailwind.admin.config.js', import.meta.url));

export default defineConfig({
  root,
  base: '/admin/',
  publicDir: false,
  css: {
    postcss: { plugins: [tailwindcss({ config: tailwindConfig }), autoprefixer()] },
  },
  build: {
    outDir: process.env.TARVIK_ADMIN_OUT_DIR || fileURLToPath(new URL('./dist-admin', import.meta.url)),
    emptyOutDir: true,
    // No inline preload helper: the page's policy allows its own files only.
    modulePreload: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
});
