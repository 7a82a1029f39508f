import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import type { EtapaDeVarredura } from '../repository/contrato';
import { chaves } from './chaves';
import { naoValeRepetir } from './queryClient';
import { useRepository } from './RepositoryProvider';

interface UltimoProgresso {
  deviceId: string;
  etapa: EtapaDeVarredura;
}

export function useScan(deviceId: string | undefined) {
  const repositorio = useRepository();
  const [ultimo, setUltimo] = useState<UltimoProgresso | null>(null);
  const consulta = useQuery({
    queryKey: chaves.scan(deviceId),
    queryFn: ({ signal }) =>
      repositorio.scanDevice(deviceId!, (etapa) => setUltimo({ deviceId: deviceId!, etapa }), signal),
    enabled: Boolean(deviceId),
    staleTime: 0,
    gcTime: 0,
    retry: naoValeRepetir,
  });
  return {
    ...consulta,
    progresso: ultimo && ultimo.deviceId === deviceId ? ultimo.etapa : null,
    varrendo: consulta.isLoading,
    atualizando: consulta.isFetching && consulta.data !== undefined,
  };
}
