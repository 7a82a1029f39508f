import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { MockRepository } from '../repository/MockRepository';
import { montarAmbiente } from '../test/ajuda';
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

});
