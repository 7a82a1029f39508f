import { renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { BANCOS } from '../repository/amostra';
import { MockRepository } from '../repository/MockRepository';
import { montarAmbiente } from '../test/ajuda';
import { useContextoDaTela } from './useContextoDaTela';

const REF = BANCOS[0]!.ref;

describe('useContextoDaTela', () => {
  it('sends the screen context once, and not again for another device with the same package and path', async () => {
    const repo = new MockRepository();
    const envio = vi.spyOn(repo, 'setScreenContext');
    const { wrapper } = montarAmbiente(repo);
    const { rerender } = renderHook(({ contexto }) => useContextoDaTela(contexto), {
      wrapper,
      initialProps: { contexto: { ref: null, table: null, sql: null } as Parameters<typeof useContextoDaTela>[0] },
    });
    expect(envio).toHaveBeenCalledTimes(1);
    rerender({ contexto: { ref: REF, table: 'visitas', sql: null } });
    rerender({ contexto: { ref: { ...REF, deviceId: 'outro' }, table: 'visitas', sql: null } });
    expect(envio).toHaveBeenCalledTimes(2);
  });
});
