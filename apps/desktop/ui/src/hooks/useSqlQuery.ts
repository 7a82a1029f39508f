import { useQuery } from '@tanstack/react-query';
import type { DatabaseRef } from '../repository/contrato';
import { chaves, type PedidoDeSql } from './chaves';
import { naoValeRepetir } from './queryClient';
import { useRepository } from './RepositoryProvider';

export function useSqlQuery(
  ref: DatabaseRef | undefined,
  pedido: PedidoDeSql | undefined,
  page: { offset: number; limit: number },
) {
  const repositorio = useRepository();
  return useQuery({
    queryKey: chaves.sql(ref, pedido, page.offset, page.limit),
    queryFn: ({ signal }) => repositorio.runSql(ref!, pedido!.sql, page, signal),
    enabled: Boolean(ref) && Boolean(pedido),
    staleTime: 0,
    gcTime: 0,
    retry: naoValeRepetir,
  });
}
