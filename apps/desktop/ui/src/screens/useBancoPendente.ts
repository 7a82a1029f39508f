// The table list of the database chosen for a query tab, which takes the tab's database once it arrived.
import type { Dispatch } from 'react';
import { useDatabase } from '../hooks/useDatabase';
import type { DatabaseRef } from '../repository/contrato';
import { chaveDoBanco } from '../repository/Repository';
import type { Acao } from './tela';

export function useBancoPendente(pendente: DatabaseRef | null, despachar: Dispatch<Acao>) {
  const bancoPendente = useDatabase(pendente ?? undefined);
  if (pendente && bancoPendente.data && chaveDoBanco(bancoPendente.data.ref) === chaveDoBanco(pendente)) {
    despachar({ tipo: 'bancoTrocado', database: bancoPendente.data });
  }
  return bancoPendente;
}
