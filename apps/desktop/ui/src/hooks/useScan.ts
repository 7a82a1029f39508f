import { useQuery } from '@tanstack/react-query';
import { useCallback, useState } from 'react';
import type { EtapaDeVarredura } from '../repository/contrato';
import { opcoesDaVarredura } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';

interface UltimoProgresso {
  deviceId: string;
  etapa: EtapaDeVarredura;
}

export function useScan(deviceId: string | undefined) {
  const [ultimo, setUltimo] = useState<UltimoProgresso | null>(null);
  const aoProgredir = useCallback((id: string, etapa: EtapaDeVarredura) => setUltimo({ deviceId: id, etapa }), []);
  const consulta = useQuery(opcoesDaVarredura(useRepository(), deviceId, aoProgredir));
  return Object.assign(consulta, {
    progresso: ultimo && ultimo.deviceId === deviceId ? ultimo.etapa : null,
    varrendo: consulta.isLoading,
    atualizando: consulta.isFetching && consulta.data !== undefined,
  });
}
