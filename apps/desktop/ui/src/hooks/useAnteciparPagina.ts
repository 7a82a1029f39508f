import { useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { anteciparPrimeiraPagina, chaves, opcoesDaPagina } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';
import type { DatabaseRef } from '../repository/contrato';
import type { PaginaDeTabela } from '../repository/Repository';

// A function (ref, table, page, live) that asks the backend for a table page before any component shows
// it: `useTablePage` then finds that fetch running under its key and waits for it.
export function useAnteciparPagina() {
  const cliente = useQueryClient();
  const repositorio = useRepository();
  return useCallback(
    (ref: DatabaseRef, table: string, page: PaginaDeTabela, live: boolean) =>
      void cliente.prefetchQuery(opcoesDaPagina(repositorio, ref, table, page, live)),
    [cliente, repositorio],
  );
}

// A function (ref, table, page) that asks for the first page of a file just opened the moment its table
// list is here, before the window draws its tab; the tab's page hook takes that answer up. A page that the
// cache holds already is left to the hook, which may keep it without asking.
export function useAnteciparPrimeiraPagina() {
  const cliente = useQueryClient();
  const repositorio = useRepository();
  return useCallback(
    (ref: DatabaseRef, table: string, page: PaginaDeTabela) => {
      if (cliente.getQueryState(chaves.pagina(ref, table, page)) !== undefined) return;
      anteciparPrimeiraPagina(repositorio, ref, table, page);
    },
    [cliente, repositorio],
  );
}
