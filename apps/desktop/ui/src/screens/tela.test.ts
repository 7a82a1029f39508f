import { describe, expect, it } from 'vitest';
import { BANCOS } from '../repository/amostra';
import type { Database } from '../repository/contrato';
import { referenciaLocal } from '../repository/Repository';
import {
  descritoresDasAbas,
  idDaTabela,
  opcoesDosBancos,
  primeiraTabela,
  reduzir,
  TELA_INICIAL,
  type Acao,
  type Tela,
} from './tela';

const PROMOTOR = BANCOS[0]!;
const WORK = BANCOS[1]!;
const LOJA = BANCOS[2]!;

function aplicar(...acoes: Acao[]): Tela {
  return acoes.reduce(reduzir, TELA_INICIAL);
}

function banco(packageId: string, path: string, tabelas: Array<[string, number]>): Database {
  return {
    ref: { deviceId: 'd', packageId, path, sizeBytes: 0, sidecars: [] },
    name: path.slice(path.lastIndexOf('/') + 1),
    tables: tabelas.map(([name, rowCount]) => ({ name, rowCount, columns: [] })),
  };
}

describe('screen state', () => {
  it('opens one tab per table and activates it again', () => {
    const tela = aplicar(
      { tipo: 'abrir', database: PROMOTOR, table: 'visitas' },
      { tipo: 'abrir', database: PROMOTOR, table: 'lojas' },
      { tipo: 'abrir', database: PROMOTOR, table: 'visitas' },
    );
    expect(tela.abas.map((a) => a.id)).toEqual([
      idDaTabela(PROMOTOR.ref, 'visitas'),
      idDaTabela(PROMOTOR.ref, 'lojas'),
    ]);
    expect(tela.ativa).toBe(idDaTabela(PROMOTOR.ref, 'visitas'));
  });

  it('closing the active tab activates the last tab, not its neighbour', () => {
    const tela = aplicar(
      { tipo: 'abrir', database: PROMOTOR, table: 'a' },
      { tipo: 'abrir', database: PROMOTOR, table: 'b' },
      { tipo: 'abrir', database: PROMOTOR, table: 'c' },
      { tipo: 'ativar', id: idDaTabela(PROMOTOR.ref, 'b') },
      { tipo: 'fechar', id: idDaTabela(PROMOTOR.ref, 'b') },
    );
    expect(tela.ativa).toBe(idDaTabela(PROMOTOR.ref, 'c'));
  });

  it('sorts ascending, descending, ascending on one column', () => {
    const ordem = (tela: Tela) => (tela.abas[0]?.kind === 'table' ? tela.abas[0].sort : undefined);
    let tela = aplicar({ tipo: 'abrir', database: PROMOTOR, table: 'visitas' });
    const direcoes = [];
    for (let i = 0; i < 3; i += 1) {
      tela = reduzir(tela, { tipo: 'ordenar', column: 'id' });
      direcoes.push(ordem(tela)?.direction);
    }
    tela = reduzir(tela, { tipo: 'ordenar', column: 'loja' });
    expect(direcoes).toEqual(['asc', 'desc', 'asc']);
    expect(ordem(tela)).toEqual({ column: 'loja', direction: 'asc' });
  });

  it('another device or source closes the tabs, clears the filter and restarts query numbering; files stay', () => {
    const antes = aplicar(
      { tipo: 'aparelho', deviceId: 'a' },
      { tipo: 'arquivo', database: LOJA },
      { tipo: 'pacote', filtro: LOJA.ref.packageId },
      { tipo: 'novaConsulta', database: LOJA, sql: '' },
    );
    expect(antes.proximaConsulta).toBe(2);
    for (const acao of [
      { tipo: 'aparelho', deviceId: 'b' },
      { tipo: 'fonte', source: 'file' },
    ] as Acao[]) {
      const depois = reduzir(antes, acao);
      expect(depois).toMatchObject({ abas: [], ativa: null, filtro: '', autoAberto: null, proximaConsulta: 1 });
      expect(depois.arquivos).toEqual([LOJA]);
    }
  });

  it('a package filter closes the tabs of other packages; clearing it closes nothing', () => {
    const tela = aplicar(
      { tipo: 'abrir', database: PROMOTOR, table: 'visitas' },
      { tipo: 'abrir', database: LOJA, table: 'produtos' },
      { tipo: 'pacote', filtro: LOJA.ref.packageId },
      { tipo: 'pacote', filtro: '' },
    );
    expect(tela.abas.map((a) => a.database)).toEqual([LOJA]);
  });

  it('the first database opens its first table with rows, once, and only while no tab is open', () => {
    const vazio = banco('a.b', 'x.db', [
      ['vazia', 0],
      ['cheia', 3],
    ]);
    const aberta = aplicar({ tipo: 'autoAbrir', database: vazio });
    expect(aberta.abas.map((a) => a.kind === 'table' && a.table)).toEqual(['cheia']);
    expect(
      reduzir(reduzir(aberta, { tipo: 'fechar', id: aberta.ativa! }), { tipo: 'autoAbrir', database: vazio }).abas,
    ).toEqual([]);
    const comAba = aplicar(
      { tipo: 'abrir', database: PROMOTOR, table: 'lojas' },
      { tipo: 'autoAbrir', database: vazio },
    );
    expect(comAba.abas).toHaveLength(1);
    expect(primeiraTabela(banco('a.b', 'y.db', [['z', 0]]))).toBe('z');
    expect(aplicar({ tipo: 'autoAbrir', database: banco('a.b', 'w.db', []) }).abas).toEqual([]);
  });

  it('opening the same local file twice keeps one entry and one tab', () => {
    const tela = aplicar(
      { tipo: 'arquivo', database: LOJA },
      { tipo: 'arquivo', database: { ...LOJA, name: 'outro' } },
    );
    expect(tela.arquivos).toEqual([LOJA]);
    expect(tela.abas).toHaveLength(1);
  });

  it('running the same text again counts the run up; another database clears the result', () => {
    let tela = aplicar({ tipo: 'novaConsulta', database: PROMOTOR, sql: '' });
    const id = tela.ativa!;
    tela = aplicar(
      { tipo: 'novaConsulta', database: PROMOTOR, sql: '' },
      { tipo: 'escrever', id, sql: 'SELECT 1' },
      { tipo: 'executar', id },
      { tipo: 'executar', id },
    );
    const aba = tela.abas[0]!;
    expect(aba.kind === 'query' && aba.pedido).toEqual({ sql: 'SELECT 1', execucao: 2 });
    tela = reduzir(reduzir(tela, { tipo: 'pendente', ref: LOJA.ref }), { tipo: 'bancoTrocado', database: LOJA });
    expect(tela.abas[0]).toMatchObject({ database: LOJA, pedido: undefined, sql: 'SELECT 1' });
    expect(tela.pendente).toBeNull();
  });

  it('the table list of the tab’s own database arriving keeps what was run on it', () => {
    const semTabelas = { ...LOJA, tables: [] };
    let tela = aplicar(
      { tipo: 'novaConsulta', database: semTabelas, sql: 'SELECT 1' },
      { tipo: 'pendente', ref: LOJA.ref },
    );
    const id = tela.ativa!;
    tela = reduzir(reduzir(tela, { tipo: 'executar', id }), { tipo: 'bancoTrocado', database: LOJA });
    expect(tela.abas[0]).toMatchObject({ database: LOJA, pedido: { sql: 'SELECT 1', execucao: 1 } });
    expect(tela.pendente).toBeNull();
  });
});

describe('tab descriptors', () => {
  const rotulo = (n: number) => `Query ${n}`;

  it('hints a table open in two packages by the package, in one package by the database', () => {
    const outroPacote = banco('com.exemplo.outro', 'databases/promotor.db', [['visitas', 1]]);
    const mesmoPacote = banco(PROMOTOR.ref.packageId, 'databases/copia.db', [['visitas', 1]]);
    const porPacote = aplicar(
      { tipo: 'abrir', database: PROMOTOR, table: 'visitas' },
      { tipo: 'abrir', database: outroPacote, table: 'visitas' },
      { tipo: 'abrir', database: PROMOTOR, table: 'lojas' },
    );
    expect(descritoresDasAbas(porPacote.abas, rotulo, null, false).map((d) => d.hint)).toEqual([
      'promotor',
      'outro',
      undefined,
    ]);
    const porBanco = aplicar(
      { tipo: 'abrir', database: PROMOTOR, table: 'visitas' },
      { tipo: 'abrir', database: mesmoPacote, table: 'visitas' },
    );
    expect(descritoresDasAbas(porBanco.abas, rotulo, null, false).map((d) => d.hint)).toEqual([
      'promotor.db',
      'copia.db',
    ]);
  });

  it('titles name the origin, and only the active tab runs', () => {
    const tela = aplicar(
      { tipo: 'abrir', database: WORK, table: 'WorkSpec' },
      { tipo: 'novaConsulta', database: WORK, sql: '' },
    );
    expect(descritoresDasAbas(tela.abas, rotulo, tela.ativa, true)).toEqual([
      {
        id: idDaTabela(WORK.ref, 'WorkSpec'),
        kind: 'table',
        label: 'WorkSpec',
        hint: undefined,
        title: 'WorkSpec · androidx.work.workdb · promotor',
        status: 'idle',
      },
      {
        id: 'consulta-1',
        kind: 'query',
        label: 'Query 1',
        title: 'Query 1 · androidx.work.workdb · promotor',
        status: 'running',
      },
    ]);
  });

  it('database options name the database and the end of its package', () => {
    const apps = [
      { packageId: 'com.a.loja', databases: [{ ref: LOJA.ref, name: 'loja.db' }] },
      { packageId: 'semponto', databases: [{ ref: { ...LOJA.ref, packageId: 'semponto' }, name: 'x.db' }] },
    ];
    expect(opcoesDosBancos(apps).map((o) => o.label)).toEqual(['loja.db · loja', 'x.db · semponto']);
  });

  it('a local file is named by its file name alone, in titles and options', () => {
    const arquivo: Database = {
      ref: referenciaLocal('/home/u/big.db'),
      name: 'big.db',
      tables: [{ name: 't', rowCount: 1, columns: [] }],
    };
    const tela = aplicar({ tipo: 'arquivo', database: arquivo }, { tipo: 'novaConsulta', database: arquivo, sql: '' });
    expect(descritoresDasAbas(tela.abas, rotulo, null, false).map((d) => d.title)).toEqual([
      't · big.db',
      'Query 1 · big.db',
    ]);
    const apps = [{ packageId: arquivo.ref.packageId, databases: [{ ref: arquivo.ref, name: arquivo.name }] }];
    expect(opcoesDosBancos(apps).map((o) => o.label)).toEqual(['big.db']);
  });
});
