import { useQuery } from '@tanstack/react-query';
import type { DatabaseRef } from '../repository/contrato';
import { opcoesDoSql, type PedidoDeSql } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';

export function useSqlQuery(
  ref: DatabaseRef | undefined,
  pedido: PedidoDeSql | undefined,
  page: { offset: number; limit: number },
) {
  return useQuery(opcoesDoSql(useRepository(), ref, pedido, page));
}
