import { describe, expect, it } from 'vitest';
import type { Table } from '../../../repository/contrato';
import { completar, prefixoEm, sugerir, tabelasCitadas } from './sugestoes';

function tabela(name: string, colunas: string[]): Table {
  return { name, rowCount: 1, columns: colunas.map((c) => ({ name: c, type: 'TEXT', primaryKey: false })) };
}
const TABELAS = [
  tabela('users', ['name', 'nascimento', 'id']),
  tabela('usage', ['user_id']),
  tabela('notas', ['texto']),
  tabela('navios', []),
];

function nomes(texto: string, cursor = texto.length) {
  return sugerir(TABELAS, texto, cursor).map((s) => (s.kind === 'table' ? s.name : `${s.table}.${s.name}`));
}

describe('suggestions', () => {
  it.each([
    ['tables in table position, in list order', 'SELECT * FROM us', undefined, ['users', 'usage']],
    [
      'columns of cited tables first elsewhere',
      'SELECT na FROM users',
      9,
      ['users.name', 'users.nascimento', 'navios'],
    ],
    ['nothing right after a blank', 'SELECT ', undefined, []],
    ['a bracketed table counts as citation and position', 'SELECT * FROM [us', undefined, ['users', 'usage']],
    ['a quoted citation gives its columns', 'SELECT te FROM "notas"', 9, ['notas.texto']],
    ['any case matches', 'select * from US', undefined, ['users', 'usage']],
    ['join is a table position too', 'SELECT * FROM users JOIN no', undefined, ['notas']],
  ])('%s', (_nome, texto, cursor, esperado) => expect(nomes(texto, cursor)).toEqual(esperado));

  it('cites each table once, at its first citation, skipping unknown names', () => {
    const citadas = tabelasCitadas(TABELAS, 'SELECT * FROM notas JOIN x JOIN USERS u, notas INTO users');
    expect(citadas.map((t) => t.name)).toEqual(['notas', 'users']);
  });

  it.each([
    ['abc def', 5, { text: 'd', start: 4, end: 7 }],
    ['abc', 99, { text: 'abc', start: 0, end: 3 }],
    ['a$b_c', -3, { text: '', start: 0, end: 5 }],
  ])('prefixoEm(%j, %i)', (texto, cursor, esperado) => expect(prefixoEm(texto, cursor)).toEqual(esperado));

  it('completing replaces the whole word around the cursor and puts the caret after the name', () => {
    expect(completar('SELECT * FROM usXYZ WHERE', 16, { kind: 'table', name: 'users' })).toEqual({
      text: 'SELECT * FROM users WHERE',
      cursor: 19,
    });
  });
});
