import { hashKey, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import type { DatabaseRef } from '../repository/contrato';
import type { PaginaDeTabela } from '../repository/Repository';
import { acertarContagem, esquecerPaginaDaAbertura, opcoesDaPagina } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';

export function useTablePage(
  ref: DatabaseRef | undefined,
  table: string | undefined,
  page: PaginaDeTabela,
  live = true,
) {
  const cliente = useQueryClient();
  const opcoes = opcoesDaPagina(useRepository(), ref, table, page, live);
  const consulta = useQuery(opcoes);
  // A page the open of its file read stands for this show's read only: it was taken up (or not) by the
  // query above, whose effects ran before this one.
  const chave = hashKey(opcoes.queryKey);
  useEffect(() => esquecerPaginaDaAbertura(cliente, chave), [cliente, chave]);
  // A placeholder is the previous page's, of the same table: its total is no news.
  const total = consulta.isPlaceholderData ? undefined : consulta.data?.total;
  useEffect(() => {
    if (ref && table && total !== undefined) acertarContagem(cliente, ref, table, total);
  }, [cliente, ref, table, total]);
  return consulta;
}
