// The head script and the module's start-up must put the same theme on the page: the script decides the
// first frame, the module every frame after it.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CHAVE_DO_TEMA, temaInicial } from './tema';

// The tests run in the front end's folder.
const script = readFileSync(join(process.cwd(), 'public', 'tema-inicial.js'), 'utf8');

afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});

describe('tema-inicial.js', () => {
  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['violeta', 'light'],
    ['Dark', 'light'],
    [null, 'light'],
  ])('stored %s gives %s, as temaInicial does', (guardado, esperado) => {
    if (guardado !== null) window.localStorage.setItem(CHAVE_DO_TEMA, guardado);
    window.eval(script);
    expect(document.documentElement.getAttribute('data-theme')).toBe(esperado);
    expect(temaInicial(guardado)).toBe(esperado);
    // It only reads: storing (and mending) the value stays with the module's start-up.
    expect(window.localStorage.getItem(CHAVE_DO_TEMA)).toBe(guardado);
  });

  it('starts light when the storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('storage disabled');
    });
    window.eval(script);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });
});
