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
    testTimeout: 60000,
    hookTimeout: 60000,
  },
};
