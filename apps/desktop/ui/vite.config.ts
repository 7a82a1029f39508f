import { defineConfig } from 'vite';

// The window's content security policy allows one hashed module script and no data: URLs,
// so the build must not inline anything: no inline script, no inlined assets, no module
// preload polyfill (it is an inline script).
export default defineConfig({
  base: './',
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: process.env.CVL_UI_OUT_DIR ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    sourcemap: false,
    // The page is embedded in the program and loads as one script, so one chunk is right; the limit sits
    // just above its size now (529 kB), so that a real growth still warns.
    chunkSizeWarningLimit: 540,
    rolldownOptions: {
      output: { codeSplitting: false },
      onwarn(warning, warn) {
        // Libraries mark their modules "use client" for server rendering, which a page has none of.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
});
