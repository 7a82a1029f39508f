import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { CvlError } from '../erros/CvlError';
import { MockRepository } from '../repository/MockRepository';
import { montarAmbiente } from '../test/ajuda';
import { useAtualizacao } from './useAtualizacao';
import { useInstalarAtualizacao } from './useInstalarAtualizacao';

describe('useInstalarAtualizacao', () => {
  it('checks again after a failed install, so an update that is gone is no longer offered', async () => {
    const repo = new MockRepository();
    const procurar = vi.spyOn(repo, 'checkUpdate').mockResolvedValue({ version: '9.9.9' });
    vi.spyOn(repo, 'installUpdate').mockRejectedValue(new CvlError('update_failed', { message: 'assinatura' }));
    const { wrapper } = montarAmbiente(repo);
    const { result } = renderHook(() => ({ oferta: useAtualizacao(), instalar: useInstalarAtualizacao() }), {
      wrapper,
    });
    await waitFor(() => expect(result.current.oferta.data).toEqual({ version: '9.9.9' }));

    procurar.mockResolvedValue(null);
    await act(() => result.current.instalar.mutateAsync().catch(() => undefined));
    await waitFor(() => expect(result.current.oferta.data).toBeNull());
    expect(procurar).toHaveBeenCalledTimes(2);
    expect(result.current.instalar.error).toBeInstanceOf(CvlError);
  });
});
