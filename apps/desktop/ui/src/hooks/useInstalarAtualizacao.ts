import { useMutation } from '@tanstack/react-query';
import { useRepository } from './RepositoryProvider';

export function useInstalarAtualizacao() {
  const repositorio = useRepository();
  return useMutation({ mutationFn: () => repositorio.installUpdate() });
}
