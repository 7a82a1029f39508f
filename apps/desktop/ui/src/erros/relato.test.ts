import { describe, expect, it, vi } from 'vitest';
import { CvlError, abortError } from './CvlError';
import { componenteDe, linhas, montarRelato, primeiroQuadro, relatar, type RelatoDaJanela } from './relato';

describe('stack helpers', () => {
  it('splits and trims lines', () => expect(linhas(' a \n\n b\n')).toEqual(['a', 'b']));
  it('finds the first frame of either form', () => {
    expect(primeiroQuadro(['Error: x', 'at http://h/a.js:1:2', 'at async fn (http://h/a.js:3:4)'])).toEqual({
      funcao: 'fn',
      local: 'http://h/a.js:3:4',
    });
    expect(primeiroQuadro(['render@http://h/b.js:5:6'])).toEqual({ funcao: 'render', local: 'http://h/b.js:5:6' });
    expect(primeiroQuadro(['nada aqui'])).toBeNull();
  });
  it('names the component of a line', () => {
    expect(componenteDe('at Sidebar (http://h/a.js:1:2)')).toBe('Sidebar');
    expect(componenteDe('at Sidebar')).toBe('Sidebar');
    expect(componenteDe('Regiao@http://h/a.js:1:2')).toBe('Regiao');
  });
});

describe('montarRelato', () => {
  it('a backend error with origem is a core report', () => {
    const erro = new CvlError('sql', { message: 'no such table: t' }, 'libs\\sqlite\\motor.cpp:120');
    expect(montarRelato(erro, { camada: 'ponte', classe: 'useTablePage', metodo: 'queryFn' })).toEqual({
      camada: 'nucleo',
      classe: '',
      metodo: 'linha 120',
      motivo: 'sql: no such table: t',
      codigo: 'sql',
      local: 'libs\\sqlite\\motor.cpp:120',
      pilha: ['chamado por useTablePage.queryFn'],
      fatal: false,
    });
  });

  it('a backend error without origem is a bridge report', () => {
    const relato = montarRelato(new CvlError('internal', { original: 'x' }), {
      camada: 'ponte',
      classe: 'useEditCell',
      metodo: 'mutationFn',
    });
    expect(relato).toMatchObject({
      camada: 'ponte',
      classe: 'useEditCell',
      metodo: 'mutationFn',
      local: null,
      motivo: 'internal: x',
    });
  });

  it('a render failure names the component and the first frame', () => {
    const erro = new Error('quebrou');
    erro.stack = 'Error: quebrou\n    at Sidebar (http://h/a.js:10:5)\n    at renderWithHooks (http://h/r.js:1:1)';
    const relato = montarRelato(erro, {
      classe: 'Sidebar',
      metodo: 'render',
      fatal: true,
      pilhaDeComponentes: '\n    at Sidebar (http://h/a.js:10:5)\n    at Regiao (http://h/b.js:2:2)',
    });
    expect(relato).toEqual({
      camada: 'interface',
      classe: 'Sidebar',
      metodo: 'Sidebar',
      motivo: 'Error: quebrou',
      codigo: null,
      local: 'http://h/a.js:10:5',
      pilha: [
        'at Sidebar (http://h/a.js:10:5)',
        'at renderWithHooks (http://h/r.js:1:1)',
        'at Sidebar (http://h/a.js:10:5)',
        'at Regiao (http://h/b.js:2:2)',
      ],
      fatal: true,
    });
  });

  it('a window error without an error object reports its text', () => {
    expect(montarRelato('Script error.', { classe: 'window', metodo: 'onerror' })).toEqual({
      camada: 'interface',
      classe: 'window',
      metodo: 'onerror',
      motivo: 'Script error.',
      codigo: null,
      local: null,
      pilha: [],
      fatal: false,
    });
  });
});

describe('relatar', () => {
  function destino() {
    const recebidos: RelatoDaJanela[] = [];
    return { recebidos, reportError: vi.fn(async (r: RelatoDaJanela) => void recebidos.push(r)) };
  }
  const consulta = { camada: 'ponte', classe: 'useDevices', metodo: 'queryFn' };

  it.each([
    ['contract_violation of a query', new CvlError('contract_violation'), consulta, 1],
    ['invalid_argument of a query', new CvlError('invalid_argument'), consulta, 1],
    ['sql of a query', new CvlError('sql'), consulta, 0],
    ['database_locked of a query', new CvlError('database_locked'), consulta, 0],
    ['sql caught by a region', new CvlError('sql'), { classe: 'Sidebar', metodo: 'render', fatal: true }, 1],
    ['abort caught by a region', abortError(), { classe: 'Sidebar', metodo: 'render', fatal: true }, 0],
  ])('%s', (_nome, erro, onde, vezes) => {
    const d = destino();
    relatar(d, erro, onde);
    expect(d.reportError).toHaveBeenCalledTimes(vezes);
  });

  it('never throws, even when the destination rejects', async () => {
    const d = { reportError: vi.fn(() => Promise.reject(new Error('sem backend'))) };
    expect(() => relatar(d, new Error('x'), consulta)).not.toThrow();
    await Promise.resolve();
  });
});
