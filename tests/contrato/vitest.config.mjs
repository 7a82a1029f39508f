// Run from the front end's folder with its vitest: the test imports the window's own modules, and their
// packages resolve from there.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const aqui = dirname(fileURLToPath(import.meta.url));

export default {
  root: aqui,
  test: {
    environment: 'node',
    globals: true,
    include: ['*.test.ts'],
    restoreMocks: true,
    // Each test waits on the harness; on loaded shared cores that is load, not a fault.
    testTimeout: 300000,
    hookTimeout: 300000,
  },
};
