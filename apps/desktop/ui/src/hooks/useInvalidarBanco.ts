import { useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import type { DatabaseRef } from '../repository/contrato';
import { chaves } from '../dados/consultas';

// A function (ref) that marks the table list and every cached page of that database as stale, so
// what is on screen is read again: after something other than this window changed the database.
export function useInvalidarBanco() {
  const cliente = useQueryClient();
  return useCallback(
    (ref: DatabaseRef) =>
      Promise.all([
        cliente.invalidateQueries({ queryKey: chaves.database(ref) }),
        cliente.invalidateQueries({ queryKey: chaves.paginasDoBanco(ref) }),
      ]),
    [cliente],
  );
}
