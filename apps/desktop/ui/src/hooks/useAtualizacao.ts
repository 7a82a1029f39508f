import { useQuery } from '@tanstack/react-query';
import { chaves } from './chaves';
import { useRepository } from './RepositoryProvider';

export const UM_DIA = 86_400_000;

export function useAtualizacao() {
  const repositorio = useRepository();
  return useQuery({
    queryKey: chaves.atualizacao(),
    queryFn: () => repositorio.checkUpdate(),
    staleTime: UM_DIA,
    gcTime: 300_000,
    refetchInterval: UM_DIA,
    retry: false,
  });
}
