import { renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { BANCOS } from '../repository/amostra';
import { MockRepository } from '../repository/MockRepository';
import { montarAmbiente } from '../test/ajuda';
import { useBancosVisiveis } from './useBancosVisiveis';

const REF = BANCOS[0]!.ref;

describe('useBancosVisiveis', () => {
  it('publishes the visible databases at the first render and on change', async () => {
    const repo = new MockRepository();
    const { wrapper } = montarAmbiente(repo);
    const { rerender } = renderHook(({ refs }) => useBancosVisiveis(refs), { wrapper, initialProps: { refs: [REF] } });
    expect(repo.bancosVisiveis).toEqual([REF]);
    rerender({ refs: [] });
    await waitFor(() => expect(repo.bancosVisiveis).toEqual([]));
  });
});
