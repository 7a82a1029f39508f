import { useMutation } from '@tanstack/react-query';
import type { Database } from '../repository/contrato';
import { useRepository } from './RepositoryProvider';

export function useOpenFile() {
  const repositorio = useRepository();
  return useMutation({
    mutationKey: ['useOpenFile'],
    mutationFn: async (): Promise<Database | null> => {
      const caminho = await repositorio.pickFile();
      return caminho === null ? null : repositorio.openFile(caminho);
    },
  });
}
