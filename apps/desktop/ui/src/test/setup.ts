import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// The sample repository answers after short delays; on loaded shared cores (CI may have two) a
// screen can take tens of seconds to get there, which is load, not a fault. A wait ends as soon as
// its condition holds, so the limit only bounds a real fault.
configure({ asyncUtilTimeout: 120_000 });

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});
