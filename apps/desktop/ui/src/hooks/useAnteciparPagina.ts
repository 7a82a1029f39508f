import { useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { opcoesDaPagina } from '../dados/consultas';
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
