import { useMutation, useQueryClient } from '@tanstack/react-query';
import { chaves } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';

// A failed install may have used up the pending update (a failed download or signature check drops it), so
// the check runs again and the banner offers only what the backend still holds.
export function useInstalarAtualizacao() {
  const repositorio = useRepository();
  const cliente = useQueryClient();
  return useMutation({
    mutationFn: () => repositorio.installUpdate(),
    onError: () => cliente.invalidateQueries({ queryKey: chaves.atualizacao() }),
  });
}
