import { useMutation, useQueryClient } from '@tanstack/react-query';
import type { Database } from '../repository/contrato';
import { chaves } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';

// Called with the file's table list the moment it arrives, before the mutation settles and the window
// draws anything of it: the caller asks for the first page there.
export type AoChegarOArquivo = (banco: Database) => void;

// The table list that the open read goes into the cache under the file's own key, so the tree that
// shows the file right after takes it from there instead of reading it again.
export function useOpenFile() {
  const repositorio = useRepository();
  const cliente = useQueryClient();
  return useMutation({
    mutationKey: ['useOpenFile'],
    mutationFn: async (aoChegar: AoChegarOArquivo | void): Promise<Database | null> => {
      const caminho = await repositorio.pickFile();
      if (caminho === null) return null;
      const banco = await repositorio.openFile(caminho);
      cliente.setQueryData(chaves.database(banco.ref), banco);
      aoChegar?.(banco);
      return banco;
    },
  });
}
