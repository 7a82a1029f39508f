import { useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { chaves } from '../dados/consultas';
import type { Database, DatabaseRef } from '../repository/contrato';

// A function (ref) that gives the table list of that database when the cache holds it, without asking
// the backend for it.
export function useBancoCarregado() {
  const cliente = useQueryClient();
  return useCallback((ref: DatabaseRef) => cliente.getQueryData<Database>(chaves.database(ref)), [cliente]);
}
