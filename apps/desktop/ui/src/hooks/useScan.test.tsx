import { renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { APARELHO } from '../repository/amostra';
import { montarAmbiente } from '../test/ajuda';
import { useScan } from './useScan';

describe('useScan', () => {
  it('a scan keeps its last progress for the current device', async () => {
    const { wrapper } = montarAmbiente();
    const { result } = renderHook(() => useScan(APARELHO.id), { wrapper });
    expect(result.current.varrendo).toBe(true);
    await waitFor(() => expect(result.current.data).toHaveLength(4));
    expect(result.current.progresso).toEqual({ kind: 'package', packageId: 'io.sample.notas', index: 4, total: 4 });
    expect(result.current.varrendo).toBe(false);
  });
});
