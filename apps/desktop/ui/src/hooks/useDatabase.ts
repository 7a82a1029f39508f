import { useQuery } from '@tanstack/react-query';
import type { DatabaseRef } from '../repository/contrato';
import { opcoesDoBanco } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';

export function useDatabase(ref: DatabaseRef | undefined, enabled = true) {
  return useQuery(opcoesDoBanco(useRepository(), ref, enabled));
}
