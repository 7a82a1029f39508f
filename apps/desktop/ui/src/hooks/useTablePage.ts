import { keepPreviousData, useQuery, type QueryKey } from '@tanstack/react-query';
import type { DatabaseRef, OrdemBruta, Page } from '../repository/contrato';
import { chaves } from './chaves';
import { naoValeRepetir } from './queryClient';
import { useRepository } from './RepositoryProvider';

export interface PedidoDePagina {
  offset: number;
  limit: number;
  orderBy?: OrdemBruta | null;
}

// Same deviceId, packageId, path and table name: another page or sort of one table.
export function mesmaTabela(a: QueryKey | undefined, b: QueryKey): boolean {
  if (!a) return false;
  return [1, 2, 3, 4].every((i) => a[i] === b[i]);
}

export function useTablePage(
  ref: DatabaseRef | undefined,
  table: string | undefined,
  page: PedidoDePagina,
  live = true,
) {
  const repositorio = useRepository();
  const queryKey = chaves.pagina(ref, table, page.offset, page.limit, page.orderBy);
  return useQuery({
    queryKey,
    queryFn: ({ signal }) =>
      repositorio.runTableQuery(
        ref!,
        table!,
        { offset: page.offset, limit: page.limit, orderBy: page.orderBy ?? null },
        signal,
      ),
    enabled: Boolean(ref) && Boolean(table),
    staleTime: live ? 0 : Infinity,
    gcTime: 300_000,
    retry: naoValeRepetir,
    placeholderData: (anterior: Page | undefined, consultaAnterior) =>
      mesmaTabela(consultaAnterior?.queryKey, queryKey) ? keepPreviousData(anterior) : undefined,
  });
}
