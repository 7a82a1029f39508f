import { useMutation, useQueryClient } from '@tanstack/react-query';
import { chaves } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';

export function useConectar() {
  const repositorio = useRepository();
  const cliente = useQueryClient();
  return useMutation({
    mutationKey: ['useConectar'],
    mutationFn: (id: string) => repositorio.connectAssistant(id),
    onSettled: () => cliente.invalidateQueries({ queryKey: chaves.assistentes() }),
  });
}
