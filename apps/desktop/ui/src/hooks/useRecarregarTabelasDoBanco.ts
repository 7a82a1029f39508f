import { useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import type { DatabaseRef } from '../repository/contrato';
import { chaves } from '../dados/consultas';

export function useRecarregarTabelasDoBanco() {
  const cliente = useQueryClient();
  return useCallback(
    (ref: DatabaseRef) => cliente.invalidateQueries({ queryKey: chaves.paginasDoBanco(ref) }),
    [cliente],
  );
}
