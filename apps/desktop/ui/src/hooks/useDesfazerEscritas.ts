import { useMutation } from '@tanstack/react-query';
import type { DatabaseRef } from '../repository/contrato';
import { useRepository } from './RepositoryProvider';

export function useDesfazerEscritas() {
  const repositorio = useRepository();
  return useMutation({
    mutationKey: ['useDesfazerEscritas'],
    mutationFn: (ref: DatabaseRef) => repositorio.undoAgentWrites(ref),
  });
}
