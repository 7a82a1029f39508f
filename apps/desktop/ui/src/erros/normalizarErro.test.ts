import { describe, expect, it } from 'vitest';
import { z } from 'zod';
import { CvlError, abortError } from './CvlError';
import { eDefeito, normalizarErro } from './normalizarErro';

describe('normalizarErro', () => {
  const casos: Array<[string, unknown, string, Record<string, unknown>, string | null]> = [
    ['backend record without details', { code: 'timeout' }, 'timeout', {}, null],
    [
      'backend record',
      { code: 'sql', details: { message: 'no such table: x' }, origem: 'a.cpp:3' },
      'sql',
      { message: 'no such table: x' },
      'a.cpp:3',
    ],
    ['unknown code keeps origem', { code: 'weird', origem: 'b.cpp:9' }, 'internal', { original: 'weird' }, 'b.cpp:9'],
    ['numeric code of a platform exception', { code: 20, message: 'x' }, 'internal', { original: '20' }, null],
    ['plain text', 'invalid args `x`', 'internal', { message: 'invalid args `x`' }, null],
    ['null', null, 'internal', { message: 'null' }, null],
    ['script error', new TypeError('boom'), 'internal', { message: 'boom' }, null],
  ];
  it.each(casos)('%s', (_nome, valor, code, details, origem) => {
    const erro = normalizarErro(valor);
    expect(erro).toBeInstanceOf(CvlError);
    expect(erro.code).toBe(code);
    expect({ ...erro.details }).toEqual(details);
    expect(erro.origem).toBe(origem);
  });

  it('keeps a CvlError and freezes its details', () => {
    const original = new CvlError('timeout');
    expect(normalizarErro(original)).toBe(original);
    expect(original.message).toBe('cvl:timeout');
    expect(original.i18nKey).toBe('error.timeout');
    expect(Object.isFrozen(original.details)).toBe(true);
  });

  it('turns a failed contract check into contract_violation', () => {
    const falha = z.object({ a: z.string() }).safeParse({ a: 1 });
    const erro = normalizarErro(falha.error);
    expect(erro.code).toBe('contract_violation');
    expect(String(erro.details.message)).toContain('a');
  });
});

describe('eDefeito', () => {
  it.each([
    [new CvlError('internal'), true],
    [new CvlError('contract_violation'), true],
    [new CvlError('invalid_argument'), true],
    [new CvlError('sql'), false],
    [new CvlError('database_locked'), false],
    [abortError(), false],
    [new Error('x'), true],
    ['text', true],
  ])('%s -> %s', (erro, esperado) => expect(eDefeito(erro)).toBe(esperado));
});
