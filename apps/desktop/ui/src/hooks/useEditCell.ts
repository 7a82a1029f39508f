import { useMutation, useQueryClient, type QueryKey } from '@tanstack/react-query';
import type { Cell, DatabaseRef, Page } from '../repository/contrato';
import { CvlError } from '../erros/CvlError';
import { chaves } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';

export interface EdicaoDeCelula {
  rowId: number;
  column: string;
  value: Cell;
  // The cell as the page showed it, whole; the backend refuses the write when the row changed since.
  anterior?: Cell;
}

export function trocarCelula(page: Page, { rowId, column, value }: EdicaoDeCelula): Page {
  const coluna = page.columns.findIndex((c) => c.name === column);
  const linha = page.rowIds.indexOf(rowId);
  if (coluna < 0 || linha < 0) return page;
  return {
    ...page,
    rows: page.rows.map((celulas, i) => (i === linha ? celulas.map((c, j) => (j === coluna ? value : c)) : celulas)),
  };
}

type Tomadas = Array<[QueryKey, Page | undefined]>;

export function useEditCell(ref: DatabaseRef | undefined, table: string | undefined) {
  const repositorio = useRepository();
  const cliente = useQueryClient();
  return useMutation<void, unknown, EdicaoDeCelula, Tomadas>({
    mutationKey: ['useEditCell'],
    mutationFn: async ({ rowId, column, value, anterior }) => {
      if (!ref || !table) throw new CvlError('internal', { message: 'edicao sem tabela aberta' });
      await repositorio.updateCell(ref, table, rowId, column, value, anterior);
    },
    onMutate: async (edicao) => {
      if (!ref || !table) return [];
      const prefixo = chaves.paginasDaTabela(ref, table);
      await cliente.cancelQueries({ queryKey: prefixo });
      const tomadas = cliente.getQueriesData<Page>({ queryKey: prefixo });
      for (const [chave, pagina] of tomadas) {
        if (pagina) cliente.setQueryData<Page>(chave, trocarCelula(pagina, edicao));
      }
      return tomadas;
    },
    // Either way the pages are known stale: a write pulls the file afresh, so the other columns of the
    // edited row may have changed on the device; a refused write may mean the row changed or went away.
    // The shown pages stay until the fresh ones arrive.
    onError: (_erro, _edicao, tomadas) => {
      for (const [chave, pagina] of tomadas ?? []) cliente.setQueryData(chave, pagina);
      if (ref && table) void cliente.invalidateQueries({ queryKey: chaves.paginasDaTabela(ref, table) });
    },
    onSuccess: () => {
      if (ref && table) void cliente.invalidateQueries({ queryKey: chaves.paginasDaTabela(ref, table) });
    },
  });
}
