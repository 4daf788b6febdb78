import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The entry script, the chunks loaded on demand (the pages other than the chat,
// the Markdown renderer) and one style sheet, embedded in the program at build time.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 4096,
    // The window's engine and the browsers we support load module preloads
    // natively; the polyfill would only add weight to the entry script.
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test-setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
