import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Database } from '../repository/contrato';
import { MockRepository } from '../repository/MockRepository';
import { montarAmbiente } from '../test/ajuda';
import { useDatabase } from './useDatabase';
import { useOpenFile } from './useOpenFile';

describe('useOpenFile', () => {
  it('a cancelled file dialog opens nothing', async () => {
    const repo = new MockRepository();
    vi.spyOn(repo, 'pickFile').mockResolvedValue(null);
    const abrir = vi.spyOn(repo, 'openFile');
    const { wrapper } = montarAmbiente(repo);
    const { result } = renderHook(() => useOpenFile(), { wrapper });
    await act(async () => expect(await result.current.mutateAsync()).toBeNull());
    expect(abrir).not.toHaveBeenCalled();
  });

  it('reads the table list of an opened file once: the tree that shows it right after takes it from the cache', async () => {
    const repo = new MockRepository();
    const abrir = vi.spyOn(repo, 'openFile');
    const { wrapper } = montarAmbiente(repo);
    const { result } = renderHook(() => useOpenFile(), { wrapper });
    let banco: Database | null = null;
    await act(async () => {
      banco = await result.current.mutateAsync();
    });
    expect(banco).not.toBeNull();
    const arvore = renderHook(() => useDatabase(banco!.ref), { wrapper });
    expect(arvore.result.current.data).toEqual(banco);
    // A refresh still reads it again.
    await act(async () => {
      await arvore.result.current.refetch();
    });
    await waitFor(() => expect(abrir).toHaveBeenCalledTimes(2));
    expect(arvore.result.current.data).toEqual(banco);
  });
});
