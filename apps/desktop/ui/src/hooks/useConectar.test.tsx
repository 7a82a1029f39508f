import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { CvlError } from '../erros/CvlError';
import { MockRepository } from '../repository/MockRepository';
import { montarAmbiente } from '../test/ajuda';
import { useAssistentes } from './useAssistentes';
import { useConectar } from './useConectar';

describe('useConectar', () => {
  it('connecting an assistant reloads the list, also after a failure', async () => {
    const repo = new MockRepository();
    const lista = vi.spyOn(repo, 'listAssistants');
    const { wrapper } = montarAmbiente(repo);
    const { result } = renderHook(() => ({ lista: useAssistentes(), conectar: useConectar() }), { wrapper });
    await waitFor(() => expect(result.current.lista.data).toHaveLength(3));
    await act(() => result.current.conectar.mutateAsync('gemini'));
    await waitFor(() => expect(result.current.lista.data?.[2]!.vinculo.estado).toBe('vinculada'));
    vi.spyOn(repo, 'connectAssistant').mockRejectedValue(new CvlError('assistant_failed'));
    const antes = lista.mock.calls.length;
    await act(() => result.current.conectar.mutateAsync('claude').catch(() => undefined));
    await waitFor(() => expect(lista.mock.calls.length).toBeGreaterThan(antes));
  });
});
