import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { CvlError } from '../erros/CvlError';
import { BANCOS } from '../repository/amostra';
import type { Page } from '../repository/contrato';
import { MockRepository } from '../repository/MockRepository';
import { montarAmbiente } from '../test/ajuda';
import { chaves } from '../dados/consultas';
import { useDatabase } from './useDatabase';
import { trocarCelula, useEditCell } from './useEditCell';
import { useTablePage } from './useTablePage';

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

  // The table tab's page and the edit, as the workspace holds them.
  function montarTabela(repo: MockRepository) {
    const { wrapper, cliente } = montarAmbiente(repo);
    const { result } = renderHook(
      () => ({
        pagina: useTablePage(REF, 'visitas', { offset: 0, limit: 50, orderBy: null }),
        edicao: useEditCell(REF, 'visitas'),
      }),
      { wrapper },
    );
    return { result, cliente };
  }
  const linha2 = (pagina: Page | undefined) => pagina?.rows[pagina.rowIds.indexOf(2)];

  it('a written edit brings the fresh page: the other columns of the row as the file now holds them', async () => {
    const repo = new MockRepository();
    const { result } = montarTabela(repo);
    await waitFor(() => expect(linha2(result.current.pagina.data)?.[1]).toBe('Loja Norte'));
    // Another program changed the row's other column; the write pulled that file.
    repo.mudarPorFora('visitas', 2, 'loja', 'Loja do App');
    const escrita = vi.spyOn(repo, 'updateCell');
    act(() => result.current.edicao.mutate({ rowId: 2, column: 'promotor', value: 'Nova', anterior: 'Bruno Lima' }));
    await waitFor(() => expect(linha2(result.current.pagina.data)?.slice(1, 3)).toEqual(['Loja do App', 'Nova']));
    expect(escrita).toHaveBeenCalledWith(REF, 'visitas', 2, 'promotor', 'Nova', 'Bruno Lima');
  });

  it.each([
    [
      'the row changed since it was shown',
      (repo: MockRepository) => repo.mudarPorFora('visitas', 2, 'promotor', 'Outra'),
    ],
    ['the row was deleted meanwhile', (repo: MockRepository) => repo.apagarPorFora('visitas', 2)],
  ])('a refused write (%s) fails, writes nothing and reloads the page', async (_nome, porFora) => {
    const repo = new MockRepository();
    const { result } = montarTabela(repo);
    await waitFor(() => expect(linha2(result.current.pagina.data)?.[2]).toBe('Bruno Lima'));
    porFora(repo);
    act(() => result.current.edicao.mutate({ rowId: 2, column: 'promotor', value: 'Nova', anterior: 'Bruno Lima' }));
    await waitFor(() => expect(result.current.edicao.isError).toBe(true));
    await waitFor(() => expect(linha2(result.current.pagina.data)?.[2]).not.toBe('Bruno Lima'));
    expect(linha2(result.current.pagina.data)?.[2]).not.toBe('Nova');
  });

  it('a page total that differs from the tree’s count sets the count of that table', async () => {
    const repo = new MockRepository();
    const { wrapper } = montarAmbiente(repo);
    const { result } = renderHook(
      () => ({
        banco: useDatabase(REF),
        pagina: useTablePage(REF, 'visitas', { offset: 0, limit: 50, orderBy: null }),
      }),
      { wrapper },
    );
    const contagem = () => result.current.banco.data?.tables.find((t) => t.name === 'visitas')?.rowCount;
    await waitFor(() => expect(result.current.pagina.data?.total).toBe(19));
    await waitFor(() => expect(contagem()).toBe(19));
    repo.apagarPorFora('visitas', 12);
    await act(() => result.current.pagina.refetch());
    await waitFor(() => expect(contagem()).toBe(18));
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
