// The screen state of the workspace and the rules that change it; pure, so they are tested apart
// from the hooks.
import type { PedidoDeSql } from '../dados/consultas';
import type { Fonte } from '../components/bars/TopBar';
import type { DescritorDeAba } from '../components/primitives/Tabs';
import type { AplicativoVarrido, Database, DatabaseRef, OrdemBruta } from '../repository/contrato';
import {
  chaveDoBanco,
  chaveNoAparelho,
  eArquivoLocal,
  parteQueDistingue,
  type PaginaDeTabela,
} from '../repository/Repository';

export type { Fonte };

export interface AbaDeTabela {
  kind: 'table';
  id: string;
  database: Database;
  table: string;
  sort?: OrdemBruta;
}

export interface AbaDeConsulta {
  kind: 'query';
  id: string;
  database: Database;
  numero: number;
  sql: string;
  pedido?: PedidoDeSql;
}

export type Aba = AbaDeTabela | AbaDeConsulta;

export interface Tela {
  source: Fonte;
  deviceId: string;
  filtro: string;
  abas: Aba[];
  ativa: string | null;
  vivo: boolean;
  tamanho: number;
  pendente: DatabaseRef | null;
  adiada: string | null;
  arquivos: Database[];
  // The database whose first table was opened by itself, and the number of the next query tab.
  autoAberto: string | null;
  proximaConsulta: number;
}

export const TELA_INICIAL: Tela = {
  source: 'device',
  deviceId: '',
  filtro: '',
  abas: [],
  ativa: null,
  vivo: true,
  tamanho: 50,
  pendente: null,
  adiada: null,
  arquivos: [],
  autoAberto: null,
  proximaConsulta: 1,
};

export const SEPARADOR = ' · ';

export function chaveDaTabela(ref: DatabaseRef, table: string): string {
  return `${chaveDoBanco(ref)}/${table}`;
}

// Where a database comes from, as tab tooltips tell it: the name and the app that holds it; a
// local file is its file name alone, as it belongs to no app.
export function origemDoBanco(
  database: { ref: DatabaseRef; name: string },
  app: (packageId: string) => string,
): string {
  return eArquivoLocal(database.ref) ? database.name : `${database.name}${SEPARADOR}${app(database.ref.packageId)}`;
}

export function idDaTabela(ref: DatabaseRef, table: string): string {
  return `tabela:${ref.deviceId}/${chaveDaTabela(ref, table)}`;
}

// The first table with rows, else the first table.
export function primeiraTabela(database: Database): string | undefined {
  return (database.tables.find((t) => t.rowCount > 0) ?? database.tables[0])?.name;
}

export type Acao =
  | { tipo: 'fonte'; source: Fonte }
  | { tipo: 'aparelho'; deviceId: string }
  | { tipo: 'pacote'; filtro: string }
  | { tipo: 'abrir'; database: Database; table: string }
  | { tipo: 'autoAbrir'; database: Database }
  | { tipo: 'arquivo'; database: Database }
  | { tipo: 'novaConsulta'; database: Database; sql: string }
  | { tipo: 'escrever'; id: string; sql: string }
  | { tipo: 'executar'; id: string }
  | { tipo: 'fechar'; id: string }
  | { tipo: 'ativar'; id: string }
  | { tipo: 'ordenar'; column: string }
  | { tipo: 'pendente'; ref: DatabaseRef }
  | { tipo: 'bancoTrocado'; database: Database }
  | { tipo: 'vivo'; vivo: boolean }
  | { tipo: 'tamanho'; tamanho: number }
  | { tipo: 'adiar'; versao: string };

// Another device or source: the tabs, the filter, the remembered first database and the query
// numbering start again; the opened files stay.
function recomecar(tela: Tela): Tela {
  return { ...tela, abas: [], ativa: null, filtro: '', autoAberto: null, proximaConsulta: 1, pendente: null };
}

function abrir(tela: Tela, database: Database, table: string): Tela {
  const id = idDaTabela(database.ref, table);
  const abas = tela.abas.some((a) => a.id === id)
    ? tela.abas
    : [...tela.abas, { kind: 'table' as const, id, database, table }];
  return { ...tela, abas, ativa: id };
}

function trocarAba(tela: Tela, id: string, troca: (aba: Aba) => Aba): Tela {
  return { ...tela, abas: tela.abas.map((aba) => (aba.id === id ? troca(aba) : aba)) };
}

function mudar(tela: Tela, acao: Acao): Tela {
  switch (acao.tipo) {
    case 'fonte':
      return acao.source === tela.source ? tela : recomecar({ ...tela, source: acao.source });
    case 'aparelho':
      return acao.deviceId === tela.deviceId ? tela : recomecar({ ...tela, deviceId: acao.deviceId });
    case 'pacote': {
      const abas = acao.filtro ? tela.abas.filter((a) => a.database.ref.packageId === acao.filtro) : tela.abas;
      return { ...tela, filtro: acao.filtro, abas };
    }
    case 'abrir':
      return abrir(tela, acao.database, acao.table);
    case 'autoAbrir': {
      const chave = chaveDoBanco(acao.database.ref);
      const tabela = primeiraTabela(acao.database);
      if (chave === tela.autoAberto || tabela === undefined) return tela;
      const lembrada = { ...tela, autoAberto: chave };
      return tela.abas.length === 0 ? abrir(lembrada, acao.database, tabela) : lembrada;
    }
    case 'arquivo': {
      const jaAberto = tela.arquivos.some((a) => a.ref.path === acao.database.ref.path);
      const arquivos = jaAberto ? tela.arquivos : [...tela.arquivos, acao.database];
      const tabela = primeiraTabela(acao.database);
      const comArquivo = { ...tela, arquivos };
      return tabela === undefined ? comArquivo : abrir(comArquivo, acao.database, tabela);
    }
    case 'novaConsulta': {
      const numero = tela.proximaConsulta;
      const aba: AbaDeConsulta = {
        kind: 'query',
        id: `consulta-${numero}`,
        database: acao.database,
        numero,
        sql: acao.sql,
      };
      return { ...tela, abas: [...tela.abas, aba], ativa: aba.id, proximaConsulta: numero + 1 };
    }
    case 'escrever':
      return trocarAba(tela, acao.id, (aba) => (aba.kind === 'query' ? { ...aba, sql: acao.sql } : aba));
    case 'executar':
      return trocarAba(tela, acao.id, (aba) =>
        aba.kind === 'query' ? { ...aba, pedido: { sql: aba.sql, execucao: (aba.pedido?.execucao ?? 0) + 1 } } : aba,
      );
    case 'fechar': {
      const abas = tela.abas.filter((a) => a.id !== acao.id);
      return { ...tela, abas, ativa: tela.ativa === acao.id ? (abas.at(-1)?.id ?? null) : tela.ativa };
    }
    case 'ativar':
      return { ...tela, ativa: acao.id };
    case 'ordenar': {
      const id = tela.ativa;
      return id === null
        ? tela
        : trocarAba(tela, id, (aba) => {
            if (aba.kind !== 'table') return aba;
            const direcao = aba.sort?.column === acao.column && aba.sort.direction === 'asc' ? 'desc' : 'asc';
            return { ...aba, sort: { column: acao.column, direction: direcao } };
          });
    }
    case 'pendente':
      return { ...tela, pendente: acao.ref };
    case 'bancoTrocado': {
      const id = tela.ativa;
      const trocada =
        id === null
          ? tela
          : trocarAba(tela, id, (aba) => {
              if (aba.kind !== 'query') return aba;
              // Only the table list of the tab's own database arrived (a tab opened from an answer before
              // that list was loaded): what the user ran on it meanwhile stays.
              if (chaveNoAparelho(aba.database.ref) === chaveNoAparelho(acao.database.ref)) {
                return { ...aba, database: acao.database };
              }
              return { ...aba, database: acao.database, pedido: undefined };
            });
      return { ...trocada, pendente: null };
    }
    case 'vivo':
      return { ...tela, vivo: acao.vivo };
    case 'tamanho':
      return { ...tela, tamanho: acao.tamanho };
    case 'adiar':
      return { ...tela, adiada: acao.versao };
  }
}

// After every change: when no open tab holds the active id, the last tab is active, or none.
export function reduzir(tela: Tela, acao: Acao): Tela {
  const nova = mudar(tela, acao);
  if (nova.abas.some((a) => a.id === nova.ativa)) return nova;
  const ativa = nova.abas.at(-1)?.id ?? null;
  return ativa === nova.ativa ? nova : { ...nova, ativa };
}

// The page that the table tab shown in `tela` asks for: its database and table (none without an
// active table tab), always from offset 0, at the page size and in the tab's sort.
export function paginaDaTela(tela: Tela): {
  ref: DatabaseRef | undefined;
  table: string | undefined;
  page: PaginaDeTabela;
} {
  const aba = tela.abas.find((a) => a.id === tela.ativa);
  const tabela = aba?.kind === 'table' ? aba : undefined;
  return {
    ref: tabela?.database.ref,
    table: tabela?.table,
    page: { offset: 0, limit: tela.tamanho, orderBy: tabela?.sort ?? null },
  };
}

export function descritoresDasAbas(
  abas: readonly Aba[],
  rotuloDaConsulta: (numero: number) => string,
  ativa: string | null,
  rodando: boolean,
): DescritorDeAba[] {
  const bancosPorTabela = new Map<string, Map<string, Database>>();
  for (const aba of abas) {
    if (aba.kind !== 'table') continue;
    const bancos = bancosPorTabela.get(aba.table) ?? new Map<string, Database>();
    bancos.set(chaveDoBanco(aba.database.ref), aba.database);
    bancosPorTabela.set(aba.table, bancos);
  }
  return abas.map((aba) => {
    const pacote = aba.database.ref.packageId;
    const origem = origemDoBanco(aba.database, parteQueDistingue);
    const status = aba.id === ativa && rodando ? 'running' : 'idle';
    if (aba.kind === 'query') {
      const label = rotuloDaConsulta(aba.numero);
      return { id: aba.id, kind: 'query', label, title: `${label}${SEPARADOR}${origem}`, status };
    }
    const bancos = [...(bancosPorTabela.get(aba.table)?.values() ?? [])];
    let hint: string | undefined;
    if (bancos.length >= 2) {
      const doMesmoPacote = bancos.filter((b) => b.ref.packageId === pacote).length;
      hint = doMesmoPacote > 1 ? aba.database.name : parteQueDistingue(pacote);
    }
    return { id: aba.id, kind: 'table', label: aba.table, hint, title: `${aba.table}${SEPARADOR}${origem}`, status };
  });
}

export function caminhoDaSandbox(ios: boolean, filtro: string): string {
  const base = ios ? 'appDataContainer' : '/data/data';
  return filtro ? `${base}/${filtro}` : base;
}

// The query tab's database select: one option per visible database.
export function opcoesDosBancos(apps: readonly AplicativoVarrido[]): Array<{ value: string; label: string }> {
  return apps.flatMap((app) =>
    app.databases.map((banco) => ({
      value: chaveDoBanco(banco.ref),
      label: origemDoBanco(banco, (pacote) => {
        const ponto = pacote.lastIndexOf('.');
        return ponto < 0 ? pacote : pacote.slice(ponto + 1);
      }),
    })),
  );
}
