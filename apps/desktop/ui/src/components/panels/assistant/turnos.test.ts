import i18next from 'i18next';
import { beforeAll, describe, expect, it } from 'vitest';
import type { EventoDoAssistente, SituacaoDoAssistente } from '../../../repository/contrato';
import { iniciarTraducoes } from '../../../test/ajuda';
import {
  aplicar,
  bancosEscritos,
  comPergunta,
  estadoDaConta,
  novoId,
  pertoDoFim,
  tabelaDoResumo,
  type Turno,
} from './turnos';

const ferramenta = (id: string, banco: string | null, escrita = false): EventoDoAssistente => ({
  kind: 'ferramenta',
  id,
  nome: escrita ? 'escrever' : 'consultar',
  banco,
  sql: 'SELECT 1',
  escrita,
});

// Every banco names a database of one device, but "app/fora.db", which no visible database holds.
const resolver = (banco: string) => {
  if (banco === 'app/fora.db') return undefined;
  const barra = banco.indexOf('/');
  return {
    deviceId: 'emulator-5554',
    packageId: banco.slice(0, barra),
    path: banco.slice(barra + 1),
    sizeBytes: 0,
    sidecars: [],
  };
};

function dobrar(eventos: EventoDoAssistente[], turnos: Turno[] = []): Turno[] {
  return eventos.reduce((antes, evento) => aplicar(antes, evento, resolver), turnos);
}

describe('turns', () => {
  it('numbers ids on one counter for the whole page', () => {
    const a = Number(novoId('x').split('-')[1]);
    expect(novoId('p')).toBe(`p-${a + 1}`);
    expect(novoId('r')).toBe(`r-${a + 2}`);
  });

  it('folds a question and its events in order', () => {
    const turnos = dobrar(
      [
        ferramenta('c1', 'app/db'),
        { kind: 'retorno', id: 'c1', resumo: 'ok' },
        { kind: 'final', texto: 'pronto' },
        { kind: 'falha', mensagem: 'caiu' },
      ],
      comPergunta([], '  por que?  '),
    );
    expect(turnos.map((t) => t.kind)).toEqual(['pergunta', 'ferramenta', 'resposta', 'falha']);
    expect(turnos[0]).toMatchObject({ texto: '  por que?  ' });
    expect(turnos[0]!.id).toMatch(/^p-\d+$/);
    expect(turnos[1]).toEqual({
      kind: 'ferramenta',
      id: 'c1',
      nome: 'consultar',
      banco: 'app/db',
      sql: 'SELECT 1',
      escrita: false,
      resumo: 'ok',
      ref: resolver('app/db'),
    });
    expect(turnos[2]!.id).toMatch(/^r-\d+$/);
    expect(turnos[3]).toMatchObject({ mensagem: 'caiu' });
    expect(turnos[3]!.id).toMatch(/^f-\d+$/);
  });

  it('gives a result to every call of its id and ignores an unknown id', () => {
    const antes = dobrar([ferramenta('c1', null), ferramenta('c1', null), ferramenta('c2', null)]);
    const depois = dobrar([{ kind: 'retorno', id: 'c1', resumo: 'r' }], antes);
    expect(depois.map((t) => (t.kind === 'ferramenta' ? t.resumo : null))).toEqual(['r', 'r', '']);
    expect(dobrar([{ kind: 'retorno', id: 'nenhum', resumo: 'r' }], antes)).toEqual(antes);
  });

  it('lists each written database once, in order of the first write', () => {
    const turnos = dobrar([
      ferramenta('a', 'app/um.db'),
      ferramenta('b', 'app/dois.db', true),
      ferramenta('c', 'app/um.db', true),
      ferramenta('d', 'app/dois.db', true),
      ferramenta('e', null, true),
      ferramenta('f', '', true),
      ferramenta('g', 'app/fora.db', true),
    ]);
    expect(bancosEscritos(turnos).map((e) => [e.chave, e.banco])).toEqual([
      ['emulator-5554/app/dois.db', 'app/dois.db'],
      ['emulator-5554/app/um.db', 'app/um.db'],
    ]);
  });

  it('lists no database for a write the server refused, and one for a later write that went through', () => {
    const recusada = dobrar([
      ferramenta('a', 'app/um.db', true),
      { kind: 'retorno', id: 'a', resumo: 'cvl:error.database_locked' },
      ferramenta('b', 'app/dois.db', true),
      { kind: 'retorno', id: 'b', resumo: '{"linhasAfetadas":1}' },
    ]);
    expect(bancosEscritos(recusada).map((e) => e.banco)).toEqual(['app/dois.db']);
    const depois = dobrar(
      [ferramenta('c', 'app/um.db', true), { kind: 'retorno', id: 'c', resumo: '{"linhasAfetadas":1}' }],
      recusada,
    );
    expect(bancosEscritos(depois).map((e) => e.banco)).toEqual(['app/dois.db', 'app/um.db']);
  });
});

describe('tabelaDoResumo', () => {
  it.each<[string, string]>([
    ['not JSON', 'linhas afetadas: 1'],
    ['not an object', '[1,2]'],
    ['columns not a list', '{"columns":{},"rows":[]}'],
    ['a column without a name', '{"columns":[{"name":""}],"rows":[]}'],
    ['a column that is a text', '{"columns":["a"],"rows":[]}'],
    ['a row that is not a list', '{"columns":[{"name":"a"}],"rows":[1]}'],
    ['no rows', '{"columns":[{"name":"a"}]}'],
  ])('is none for %s', (_nome, texto) => {
    expect(tabelaDoResumo(texto)).toBeNull();
  });

  it('reads a page, with unknown types as UNKNOWN and the total from the rows when missing', () => {
    const pagina = tabelaDoResumo(
      '{"columns":[{"name":"a","type":"TEXT","primaryKey":true},{"name":"b","type":"json","primaryKey":"yes"}],"rows":[[1,{"x":2}],[]]}',
    );
    expect(pagina).toEqual({
      columns: [
        { name: 'a', type: 'TEXT', primaryKey: true },
        { name: 'b', type: 'UNKNOWN', primaryKey: false },
      ],
      rows: [[1, { x: 2 }], []],
      total: 2,
    });
    expect(tabelaDoResumo('{"columns":[],"rows":[],"total":40}')?.total).toBe(40);
  });
});

describe('estadoDaConta', () => {
  beforeAll(() => iniciarTraducoes());
  const assistente = (instalado: boolean, vinculo: SituacaoDoAssistente['vinculo']): SituacaoDoAssistente => ({
    id: 'x',
    nome: 'X',
    icone: 'x',
    instalado,
    vinculo,
    instalacao: [],
  });

  it.each<[string, SituacaoDoAssistente, string]>([
    ['not installed', assistente(false, { estado: 'vinculada', identificacao: 'a@b' }), ''],
    ['linked with an account', assistente(true, { estado: 'vinculada', identificacao: 'a@b' }), 'Connected as a@b'],
    ['linked without an account', assistente(true, { estado: 'vinculada', identificacao: null }), 'Connected'],
    ['without an account', assistente(true, { estado: 'ausente' }), 'Link an account to ask'],
    ['unknown', assistente(true, { estado: 'desconhecido' }), 'Could not read the account state'],
  ])('%s', (_nome, situacao, texto) => {
    expect(estadoDaConta(i18next.t.bind(i18next), situacao)).toBe(texto);
  });
});

describe('pertoDoFim', () => {
  it.each([
    [1000, 520, 400, true],
    [1000, 519, 400, false],
    [300, 0, 400, true],
  ])('scrollHeight %i, scrollTop %i, clientHeight %i: %s', (scrollHeight, scrollTop, clientHeight, perto) => {
    expect(pertoDoFim({ scrollHeight, scrollTop, clientHeight })).toBe(perto);
  });
});
