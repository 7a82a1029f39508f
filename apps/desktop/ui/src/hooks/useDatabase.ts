import { useQuery } from '@tanstack/react-query';
import type { DatabaseRef } from '../repository/contrato';
import { DEVICE_LOCAL } from '../repository/Repository';
import { chaves } from './chaves';
import { naoValeRepetir } from './queryClient';
import { useRepository } from './RepositoryProvider';

export function useDatabase(ref: DatabaseRef | undefined, enabled = true) {
  const repositorio = useRepository();
  return useQuery({
    queryKey: chaves.database(ref),
    queryFn: () => (ref!.deviceId === DEVICE_LOCAL ? repositorio.openFile(ref!.path) : repositorio.openDatabase(ref!)),
    enabled: Boolean(ref) && enabled,
    staleTime: 0,
    gcTime: 300_000,
    retry: naoValeRepetir,
  });
}
