import { useMutation } from '@tanstack/react-query';
import type { DatabaseRef } from '../repository/contrato';
import { useInvalidarBanco } from './useInvalidarBanco';
import { useRepository } from '../dados/RepositoryProvider';

export function useDesfazerEscritas() {
  const repositorio = useRepository();
  const invalidar = useInvalidarBanco();
  return useMutation({
    mutationKey: ['useDesfazerEscritas'],
    mutationFn: (ref: DatabaseRef) => repositorio.undoAgentWrites(ref),
    // The device file is back as it was: the pages and the table list on screen are not.
    onSuccess: (_nada, ref) => invalidar(ref),
  });
}
