import { useQuery } from '@tanstack/react-query';
import { chaves } from './chaves';
import { naoValeRepetir } from './queryClient';
import { useRepository } from './RepositoryProvider';

export function useAssistentes() {
  const repositorio = useRepository();
  return useQuery({
    queryKey: chaves.assistentes(),
    queryFn: () => repositorio.listAssistants(),
    staleTime: 0,
    gcTime: 300_000,
    retry: naoValeRepetir,
  });
}
