import { render, screen } from '@testing-library/react';
import i18next from 'i18next';
import { beforeAll, describe, expect, it } from 'vitest';
import { CvlError } from '../../erros/CvlError';
import { iniciarTraducoes } from '../../test/ajuda';
import { AvisoDeErro } from './AvisoDeErro';
import { mensagemDoErro } from './mensagemDoErro';

beforeAll(() => iniciarTraducoes());

const t = (...args: Parameters<typeof i18next.t>) => i18next.t(...args);

describe('mensagemDoErro', () => {
  it.each([
    [
      'a sql error with its message',
      new CvlError('sql', { message: 'no such table: x' }),
      'SQL error: no such table: x',
      null,
    ],
    ['a sql error without message', new CvlError('sql'), 'SQL error: ', null],
    [
      'unsupported_dialect with a suggestion',
      new CvlError('unsupported_dialect', { construcao: 'TOP', sugestao: 'SELECT … LIMIT 5' }),
      "TOP is T-SQL (SQL Server); SQLite doesn't have it. Use LIMIT.",
      'Try: SELECT … LIMIT 5',
    ],
    [
      'unsupported_dialect without one',
      new CvlError('unsupported_dialect', { construcao: 'TOP' }),
      "TOP is T-SQL (SQL Server); SQLite doesn't have it. Use LIMIT.",
      null,
    ],
    [
      'not_debuggable',
      new CvlError('not_debuggable'),
      'This app is not debuggable',
      'Release builds do not expose /data/data. Install the debug variant and rescan.',
    ],
    ['a plain error', new Error('quebrou'), 'Unexpected internal error', 'quebrou'],
    ['a text', 'falhou', 'Unexpected internal error', 'falhou'],
  ])('%s', (_nome, erro, titulo, dica) => {
    expect(mensagemDoErro(t as never, erro)).toEqual({ titulo, dica });
  });

  it('renders data as text, never as markup', () => {
    render(<AvisoDeErro erro={new CvlError('sql', { message: '<img src=x onerror=alert(1)>' })} />);
    expect(screen.getByRole('alert')).toHaveTextContent('SQL error: <img src=x onerror=alert(1)>');
    expect(document.querySelector('img')).toBeNull();
  });
});
