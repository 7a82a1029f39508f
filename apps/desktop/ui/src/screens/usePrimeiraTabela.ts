// The table list of the first database shown, which opens that database's first table once, while no
// tab is open; the workspace also shows its failure and queries it when no tab names a database.
import type { Dispatch } from 'react';
import { useDatabase } from '../hooks/useDatabase';
import type { DatabaseRef } from '../repository/contrato';
import { chaveDoBanco } from '../repository/Repository';
import type { Acao } from './tela';

export function usePrimeiraTabela(
  primeiraRef: DatabaseRef | undefined,
  autoAberto: string | null,
  despachar: Dispatch<Acao>,
) {
  const primeiroBanco = useDatabase(primeiraRef);
  const primeiro = primeiroBanco.data;
  if (primeiro && primeiraRef && chaveDoBanco(primeiro.ref) === chaveDoBanco(primeiraRef)) {
    if (chaveDoBanco(primeiro.ref) !== autoAberto && primeiro.tables.length > 0) {
      despachar({ tipo: 'autoAbrir', database: primeiro });
    }
  }
  return primeiroBanco;
}
