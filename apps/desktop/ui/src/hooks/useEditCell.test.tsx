import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { CvlError } from '../erros/CvlError';
import { BANCOS } from '../repository/amostra';
import type { Page } from '../repository/contrato';
import { MockRepository } from '../repository/MockRepository';
import { montarAmbiente } from '../test/ajuda';
import { chaves } from './consultas';
import { trocarCelula, useEditCell } from './useEditCell';

const REF = BANCOS[0]!.ref;

describe('useEditCell', () => {
  it('a cell edit is shown at once and rolled back exactly when it fails', async () => {
    const repo = new MockRepository();
    const { wrapper, cliente } = montarAmbiente(repo);
    const pagina: Page = {
      columns: [
        { name: 'id', type: 'INTEGER', primaryKey: true },
        { name: 'nome', type: 'TEXT', primaryKey: false },
      ],
      rows: [
        [1, 'a'],
        [2, 'b'],
      ],
      rowIds: [1, 2],
      total: 2,
      elapsedMs: 1,
    };
    const chave = chaves.pagina(REF, 'visitas', { offset: 0, limit: 50, orderBy: null });
    cliente.setQueryData(chave, pagina);
    let falhar: (erro: unknown) => void = () => undefined;
    vi.spyOn(repo, 'updateCell').mockImplementation(() => new Promise((_r, rej) => (falhar = rej)));
    const { result } = renderHook(() => useEditCell(REF, 'visitas'), { wrapper });
    act(() => result.current.mutate({ rowId: 2, column: 'nome', value: 'novo' }));
    await waitFor(() => expect(cliente.getQueryData<Page>(chave)?.rows[1]).toEqual([2, 'novo']));
    act(() => falhar(new CvlError('database_locked')));
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(cliente.getQueryData(chave)).toEqual(pagina);
  });

  it('trocarCelula leaves a page without that row or column as it was', () => {
    const pagina: Page = {
      columns: [{ name: 'a', type: 'TEXT', primaryKey: false }],
      rows: [['x']],
      rowIds: [5],
      total: 1,
      elapsedMs: 0,
    };
    expect(trocarCelula(pagina, { rowId: 6, column: 'a', value: 'y' })).toBe(pagina);
    expect(trocarCelula(pagina, { rowId: 5, column: 'b', value: 'y' })).toBe(pagina);
    expect(trocarCelula(pagina, { rowId: 5, column: 'a', value: 'y' }).rows).toEqual([['y']]);
  });
});
