import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import type { DatabaseRef } from '../repository/contrato';
import type { PaginaDeTabela } from '../repository/Repository';
import { acertarContagem, opcoesDaPagina } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';

export function useTablePage(
  ref: DatabaseRef | undefined,
  table: string | undefined,
  page: PaginaDeTabela,
  live = true,
) {
  const cliente = useQueryClient();
  const consulta = useQuery(opcoesDaPagina(useRepository(), ref, table, page, live));
  // A placeholder is the previous page's, of the same table: its total is no news.
  const total = consulta.isPlaceholderData ? undefined : consulta.data?.total;
  useEffect(() => {
    if (ref && table && total !== undefined) acertarContagem(cliente, ref, table, total);
  }, [cliente, ref, table, total]);
  return consulta;
}
