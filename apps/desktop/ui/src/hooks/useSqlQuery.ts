import { useQuery } from '@tanstack/react-query';
import type { DatabaseRef } from '../repository/contrato';
import type { Pagina } from '../repository/Repository';
import { opcoesDoSql, type PedidoDeSql } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';

export function useSqlQuery(ref: DatabaseRef | undefined, pedido: PedidoDeSql | undefined, page: Pagina) {
  return useQuery(opcoesDoSql(useRepository(), ref, pedido, page));
}
