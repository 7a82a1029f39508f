import i18next from 'i18next';
import { beforeAll, describe, expect, it } from 'vitest';
import type { ColumnType } from '../../repository/contrato';
import { iniciarTraducoes } from '../../test/ajuda';
import { aceita, cellClassName, formatBytes, formatCell, interpretar, textoDaCelula, valorConfirmado } from './celulas';

beforeAll(() => iniciarTraducoes());
const t = ((...args: Parameters<typeof i18next.t>) => i18next.t(...args)) as never;

describe('showing a value', () => {
  it.each([
    [null, 'NULL', 'null', ''],
    [{ blobBytes: 1536 }, '‹2 KB›', 'blob', ''],
    [{ int64: '9223372036854775807' }, '9223372036854775807', 'n', '9223372036854775807'],
    [true, '1', undefined, 'true'],
    [0.1, '0.1', 'n', '0.1'],
    ['<b>x</b>', '<b>x</b>', undefined, '<b>x</b>'],
    [{ a: [1, 2] }, '{"a":[1,2]}', undefined, '{"a":[1,2]}'],
    [[1, 'x'], '[1,"x"]', undefined, '[1,"x"]'],
  ])('%j shows %j', (valor, texto, classe, editor) => {
    expect(formatCell(valor, t)).toBe(texto);
    expect(cellClassName(valor)).toBe(classe);
    expect(textoDaCelula(valor)).toBe(editor);
  });

  it.each([
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1_048_576, '1.0 MB'],
  ])('formatBytes(%i) is %s', (n, texto) => expect(formatBytes(n)).toBe(texto));
});

describe('typing into a cell', () => {
  it.each([
    ['INTEGER', '-', true],
    ['INTEGER', '-12', true],
    ['INTEGER', '1a', false],
    ['INTEGER', '1.5', false],
    ['REAL', '3,5', true],
    ['REAL', '-.', true],
    ['REAL', '.5', true],
    ['REAL', '1.2.3', false],
    ['REAL', '1e5', false],
    ['TEXT', 'anything 1.2', true],
  ] as const)('%s accepts %j: %s', (tipo, texto, aceito) => expect(aceita(tipo, texto)).toBe(aceito));

  it.each([
    ['INTEGER', '42', 42],
    ['INTEGER', '-0012', -12],
    ['INTEGER', '9007199254740991', 9007199254740991],
    ['INTEGER', '9007199254740992', { int64: '9007199254740992' }],
    ['INTEGER', '-9223372036854775808', { int64: '-9223372036854775808' }],
    ['INTEGER', '9223372036854775808', undefined],
    ['INTEGER', '-', undefined],
    ['REAL', '3,5', 3.5],
    ['REAL', '-.', undefined],
    ['REAL', ',', undefined],
    ['REAL', '-', undefined],
    ['TEXT', '   ', null],
    ['TEXT', '', null],
    ['TEXT', ' a ', ' a '],
    ['TEXT', '42', '42'],
    ['NUMERIC', '007', '007'],
  ] as const)('%s %j writes %j', (tipo, texto, valor) => expect(interpretar(tipo as ColumnType, texto)).toEqual(valor));

  it.each([
    ['an unchanged text', 'TEXT', 'abc', 'abc', undefined],
    ['an unchanged blob or NULL cell', 'BLOB', '', '', undefined],
    ['an unchanged blank text', 'TEXT', '   ', '   ', undefined],
    ['a text cleared', 'TEXT', 'abc', '', null],
    ['an integer from an unchanged loose text', 'INTEGER', 'abc', 'abc', undefined],
    ['a new integer', 'INTEGER', '1', '2', 2],
  ] as const)('confirming %s', (_nome, tipo, inicial, texto, valor) =>
    expect(valorConfirmado(tipo, inicial, texto)).toEqual(valor),
  );
});
