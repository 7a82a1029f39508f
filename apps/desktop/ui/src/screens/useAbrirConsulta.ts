// New query tabs: an empty one, or one that holds an answer's SQL. An answer's SQL goes to the database
// of the answer while the window shows it, else to the one for new queries. Its table list, when not
// loaded yet, arrives as a pending database does.
import type { Dispatch } from 'react';
import { useBancoCarregado } from '../hooks/useBancoCarregado';
import type { BancoVarrido, Database, DatabaseRef } from '../repository/contrato';
import { chaveNoAparelho } from '../repository/Repository';
import type { Acao } from './tela';

export function useAbrirConsulta({
  bancosVisiveis,
  bancoParaConsultas,
  despachar,
}: {
  // Every database the window shows, and the one a new query tab opens on (none: no query can open).
  bancosVisiveis: readonly BancoVarrido[];
  bancoParaConsultas: Database | undefined;
  despachar: Dispatch<Acao>;
}) {
  const bancoCarregado = useBancoCarregado();
  const novaConsulta = (sql = '') => {
    if (bancoParaConsultas) despachar({ tipo: 'novaConsulta', database: bancoParaConsultas, sql });
  };
  const abrirSqlNaAba = (sql: string, ref: DatabaseRef | null) => {
    const chave = ref ? chaveNoAparelho(ref) : null;
    const visivel = chave === null ? undefined : bancosVisiveis.find((b) => chaveNoAparelho(b.ref) === chave);
    if (!visivel) {
      novaConsulta(sql);
      return;
    }
    const carregado = bancoCarregado(visivel.ref);
    despachar({
      tipo: 'novaConsulta',
      database: carregado ?? { ref: visivel.ref, name: visivel.name, tables: [] },
      sql,
    });
    if (!carregado) despachar({ tipo: 'pendente', ref: visivel.ref });
  };
  return { novaConsulta, abrirSqlNaAba };
}
