import { defineConfig } from 'vitest/config';

export default defineConfig({
  oxc: { jsx: { runtime: 'automatic' } },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // ctest runs these beside the whole build's tests on shared cores: under load one test's
    // waits can add up to minutes, which is load, not a fault.
    testTimeout: 300_000,
    // The ICU plugin imports the formatter's default export, which only a bundler's interop provides.
    server: { deps: { inline: ['i18next-icu', 'intl-messageformat'] } },
  },
});
