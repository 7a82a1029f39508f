import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { MockRepository } from '../repository/MockRepository';
import { montarAmbiente } from '../test/ajuda';
import { usePerguntar } from './usePerguntar';

describe('usePerguntar', () => {
  it('questions to two assistants run apart, and a cancel is not stored as an error', async () => {
    const pendentes = new Map<string, { signal: AbortSignal | undefined }>();
    const repo = new MockRepository();
    vi.spyOn(repo, 'ask').mockImplementation((id, _q, _e, signal) => {
      pendentes.set(id, { signal });
      return new Promise((_resolve, reject) =>
        signal?.addEventListener('abort', () => reject(new DOMException('x', 'AbortError'))),
      );
    });
    const { wrapper } = montarAmbiente(repo);
    const { result } = renderHook(() => usePerguntar(() => undefined), { wrapper });
    let primeira: Promise<string> = Promise.resolve('');
    act(() => {
      primeira = result.current.perguntar('claude', 'a').catch(() => 'cancelada');
      void result.current.perguntar('gemini', 'b').catch(() => undefined);
    });
    await waitFor(() => expect(result.current.pensando('claude') && result.current.pensando('gemini')).toBe(true));
    act(() => result.current.cancelar('claude'));
    expect(await primeira).toBe('cancelada');
    await waitFor(() => expect(result.current.pensando('claude')).toBe(false));
    expect(result.current.pensando('gemini')).toBe(true);
    expect(result.current.erro('claude')).toBeNull();
    expect(result.current.pensando(null)).toBe(false);
  });
});
