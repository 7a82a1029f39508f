import { useQuery } from '@tanstack/react-query';
import type { DatabaseRef } from '../repository/contrato';
import { opcoesDoBanco } from './consultas';
import { useRepository } from './RepositoryProvider';

export function useDatabase(ref: DatabaseRef | undefined, enabled = true) {
  return useQuery(opcoesDoBanco(useRepository(), ref, enabled));
}
