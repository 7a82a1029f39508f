import { describe, expect, it } from 'vitest';
import {
  guardarLargura,
  larguraGuardada,
  larguraInicial,
  LARGURA_DO_CHAT,
  limitar,
  maximoQueCabe,
} from './larguraDoChat';

describe('chat width', () => {
  it.each([
    [null, 360],
    ['  ', 360],
    ['abc', 360],
    ['1000', 720],
    ['100', 280],
    ['300.6', 301],
  ])('stored %j starts at %i', (guardada, esperada) =>
    expect(larguraInicial(LARGURA_DO_CHAT, guardada)).toBe(esperada),
  );

  it('stores the clamped width', () => {
    guardarLargura(LARGURA_DO_CHAT, 900.2);
    expect(larguraGuardada(LARGURA_DO_CHAT)).toBe('720');
    expect(limitar(LARGURA_DO_CHAT, 500.4)).toBe(500);
  });

  it.each([
    [null, 720],
    [1500, 720],
    [878, 398],
    [622, 280],
  ])('beside a main panel of 480 px, %j shared pixels allow a column of %i', (livre, maximo) =>
    expect(maximoQueCabe(LARGURA_DO_CHAT, livre)).toBe(maximo),
  );
});
