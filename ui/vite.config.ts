import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { bundledPackages } from './bundled-packages.ts';

// One module, one stylesheet and the wordmark image; nothing inlined, so the
// page runs under a policy that allows no inline script.
export default defineConfig({
  plugins: [react(), bundledPackages()],
  base: '/',
  // The page's tests also read the native sources beside it as text (the
  // names of the commands and events); the page itself needs only its folder.
  server: { fs: { allow: ['.', ...(process.env.VITEST ? ['../src'] : [])] } },
  // The maker's site, as the program's build sets it for the native side.
  define: { __VONTREL_SITE_BASE_URL__: JSON.stringify(process.env.VONTREL_SITE_BASE_URL ?? '') },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      output: {
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/testing/documentGaps.ts'],
    env: { TZ: 'UTC' },
    // A stylesheet read as text (the catalogue check) is read whole; imported
    // ones stay empty in the tests.
    css: { include: [/\.css\?raw$/] },
    // The default 5 s per test is reached when the native suites run beside
    // this one on a busy machine; a stuck test still ends.
    testTimeout: 30000,
  },
});
