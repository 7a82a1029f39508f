import { useQuery } from '@tanstack/react-query';
import { chaves } from './chaves';
import { naoValeRepetir } from './queryClient';
import { useRepository } from './RepositoryProvider';

export const INTERVALO_DOS_APARELHOS = 2000;

export function useDevices(enabled = true) {
  const repositorio = useRepository();
  return useQuery({
    queryKey: chaves.devices(),
    queryFn: () => repositorio.listDevices(),
    enabled,
    staleTime: 0,
    gcTime: 300_000,
    retry: naoValeRepetir,
    refetchInterval: INTERVALO_DOS_APARELHOS,
    refetchIntervalInBackground: true,
  });
}
