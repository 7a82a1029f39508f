import { useQuery } from '@tanstack/react-query';
import type { DatabaseRef } from '../repository/contrato';
import { opcoesDaPagina, type PedidoDePagina } from './consultas';
import { useRepository } from './RepositoryProvider';

export function useTablePage(
  ref: DatabaseRef | undefined,
  table: string | undefined,
  page: PedidoDePagina,
  live = true,
) {
  return useQuery(opcoesDaPagina(useRepository(), ref, table, page, live));
}
