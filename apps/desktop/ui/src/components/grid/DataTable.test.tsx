import { fireEvent, render, screen } from '@testing-library/react';
import i18next from 'i18next';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { Column } from '../../repository/contrato';
import { iniciarTraducoes } from '../../test/ajuda';
import { CARACTERES_DESENHADOS } from './celulas';
import { DataTable, DICA_MAXIMA, dicaDaCelula, MAXIMO_NO_EDITOR } from './DataTable';

beforeAll(() => iniciarTraducoes());
const t = ((...args: Parameters<typeof i18next.t>) => i18next.t(...args)) as never;

const COLUNAS: Column[] = [
  { name: 'n', type: 'INTEGER', primaryKey: false },
  { name: 'texto', type: 'TEXT', primaryKey: false },
  { name: 'foto', type: 'BLOB', primaryKey: false },
];

function grade(rowIds: number[] = [10, 20]) {
  const editar = vi.fn();
  const ordenar = vi.fn();
  render(
    <DataTable
      columns={COLUNAS}
      rows={[
        [7, 'um', { blobBytes: 4 }],
        [8, null, null],
      ]}
      offset={0}
      t={t}
      rowIds={rowIds}
      onEditCell={editar}
      onSort={ordenar}
      sort={{ column: 'texto', direction: 'desc' }}
    />,
  );
  return { editar, ordenar };
}

function celula(texto: string) {
  return screen.getAllByRole('cell').find((c) => c.textContent === texto)!;
}

function editarCelula(texto: string) {
  fireEvent.doubleClick(celula(texto));
  return screen.getByRole('textbox') as HTMLInputElement;
}

describe('DataTable', () => {
  it('shows only the empty text without rows, and sort states on the header', () => {
    const { rerender } = render(<DataTable columns={COLUNAS} rows={[]} offset={0} t={t} />);
    expect(screen.getByText('No rows')).toBeInTheDocument();
    expect(screen.queryByRole('columnheader')).toBeNull();
    rerender(
      <DataTable columns={COLUNAS} rows={[[1, 'a', null]]} offset={5} t={t} sort={{ column: 'n', direction: 'asc' }} />,
    );
    expect(screen.getByRole('columnheader', { name: /^n/ })).toHaveAttribute('aria-sort', 'ascending');
    expect(screen.getByRole('columnheader', { name: /^texto/ })).toHaveAttribute('aria-sort', 'none');
    expect(screen.getByText('6')).toBeInTheDocument();
  });

  it('a click on a header sorts by it', () => {
    const { ordenar } = grade();
    fireEvent.click(screen.getByRole('button', { name: /texto/ }));
    expect(ordenar).toHaveBeenCalledWith('texto');
  });

  it.each([
    ['Enter writes the typed text as text', 'um', 'TEXT', '42', 'Enter', [10, 'texto', '42', 'um']],
    [
      'an integer of twenty digits, past 64 bits, writes nothing',
      '7',
      'INTEGER',
      '12345678901234567890',
      'Enter',
      null,
    ],
    [
      'an integer within 64 bits past 2^53 is a big integer',
      '7',
      'INTEGER',
      '9007199254740993',
      'Enter',
      [10, 'n', { int64: '9007199254740993' }, 7],
    ],
    ['leaving the field confirms too', '8', 'INTEGER', '-12', 'blur', [20, 'n', -12, 8]],
    ['a lone minus writes nothing', '8', 'INTEGER', '-', 'Enter', null],
    ['Escape writes nothing', 'um', 'TEXT', 'outro', 'Escape', null],
    ['clearing a text writes NULL', 'um', 'TEXT', '', 'Enter', [10, 'texto', null, 'um']],
  ])('%s', (_nome, texto, _tipo, digitado, fim, esperado) => {
    const { editar } = grade();
    const campo = editarCelula(texto);
    fireEvent.change(campo, { target: { value: digitado } });
    if (fim === 'blur') fireEvent.blur(campo);
    else fireEvent.keyDown(campo, { key: fim });
    expect(screen.queryByRole('textbox')).toBeNull();
    if (esperado) expect(editar).toHaveBeenCalledWith(...esperado);
    else expect(editar).not.toHaveBeenCalled();
  });

  it('an INTEGER field refuses a letter and keeps its text', () => {
    grade();
    const campo = editarCelula('7');
    fireEvent.change(campo, { target: { value: '7a' } });
    expect(campo.value).toBe('7');
  });

  it.each([
    ['a blob cell', '‹4 B›'],
    ['a NULL cell', 'NULL'],
    ['a text cell', 'um'],
  ])('%s left by a blur unchanged writes nothing', (_nome, texto) => {
    const { editar } = grade();
    fireEvent.blur(editarCelula(texto));
    expect(editar).not.toHaveBeenCalled();
  });

  it('a row whose rowid is not a safe integer gets no editor; the other rows keep theirs', () => {
    grade([2 ** 53 + 2, 20]);
    fireEvent.doubleClick(celula('um'));
    expect(screen.queryByRole('textbox')).toBeNull();
    fireEvent.doubleClick(celula('8'));
    expect(screen.getByRole('textbox', { name: 'Edit n' })).toBeInTheDocument();
  });

  it('a grid without row ids or edit callback never edits, and draws markup as text', () => {
    render(<DataTable columns={COLUNAS} rows={[[1, '<img src=x onerror=alert(1)>', { a: 1 }]]} offset={0} t={t} />);
    fireEvent.doubleClick(celula('<img src=x onerror=alert(1)>'));
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(document.querySelector('img')).toBeNull();
    expect(celula('{"a":1}')).toBeInTheDocument();
  });
});

describe('DataTable with big data', () => {
  const TEXTO: Column[] = [
    { name: 'id', type: 'INTEGER', primaryKey: true },
    { name: 'corpo', type: 'TEXT', primaryKey: false },
  ];

  it('draws only the rows a window shows before the grid is measured, not a whole big page', () => {
    const linhas = Array.from({ length: 100_000 }, (_, i) => [i, `linha ${i}`]);
    render(<DataTable columns={TEXTO} rows={linhas} offset={0} t={t} />);
    const desenhadas = document.querySelectorAll('tbody tr:not(.cvl-grid__espaco)').length;
    expect(desenhadas).toBeGreaterThan(0);
    expect(desenhadas).toBeLessThan(200);
  });

  it.each([
    ['a long value opens the editor holding it whole', MAXIMO_NO_EDITOR, true],
    ['a value past what the editor holds says so and writes nothing', 10_000_000, false],
  ])('%s, and is drawn cut', (_nome, tamanho, editavel) => {
    const longo = `${'x'.repeat(tamanho - 1)}y`;
    const editar = vi.fn();
    render(<DataTable columns={TEXTO} rows={[[1, longo]]} offset={0} t={t} rowIds={[1]} onEditCell={editar} />);
    const celula = screen.getAllByRole('cell')[2]!;
    expect(celula.textContent).toBe(`${'x'.repeat(CARACTERES_DESENHADOS)}…`);
    fireEvent.doubleClick(celula);
    if (editavel) {
      const campo = screen.getByRole('textbox', { name: 'Edit corpo' }) as HTMLInputElement;
      expect(campo.value).toBe(longo);
      fireEvent.change(campo, { target: { value: 'curto' } });
      fireEvent.keyDown(campo, { key: 'Enter' });
      expect(editar).toHaveBeenCalledWith(1, 'corpo', 'curto', longo);
    } else {
      expect(screen.queryByRole('textbox')).toBeNull();
      const aviso = screen.getByRole('alert');
      expect(aviso.textContent).toBe('Too long to edit here (10,000,000 characters); nothing was written');
      fireEvent.keyDown(aviso, { key: 'Escape' });
      expect(screen.queryByRole('alert')).toBeNull();
      expect(editar).not.toHaveBeenCalled();
    }
  });

  it('writes to the row and against the value the editor opened on, when another page came meanwhile', () => {
    const editar = vi.fn();
    const grade = (rows: unknown[][], rowIds: number[]) => (
      <DataTable columns={TEXTO} rows={rows} offset={0} t={t} rowIds={rowIds} onEditCell={editar} />
    );
    const { rerender } = render(
      grade(
        [
          [1, 'um'],
          [2, 'dois'],
        ],
        [1, 2],
      ),
    );
    fireEvent.doubleClick(screen.getAllByRole('cell')[2]!);
    rerender(
      grade(
        [
          [2, 'dois'],
          [1, 'um do app'],
        ],
        [2, 1],
      ),
    );
    const campo = screen.getByRole('textbox', { name: 'Edit corpo' });
    fireEvent.change(campo, { target: { value: 'meu' } });
    fireEvent.keyDown(campo, { key: 'Enter' });
    expect(editar).toHaveBeenCalledWith(1, 'corpo', 'meu', 'um');
  });

  it('shows another key’s rows from their top, not where the last key’s rows were scrolled to', () => {
    const linhas = Array.from({ length: 500 }, (_, i) => [i, `linha ${i}`]);
    const { rerender, container } = render(
      <DataTable columns={TEXTO} rows={linhas} offset={0} t={t} chaveDasLarguras="aba-1" />,
    );
    const caixa = container.querySelector('.cvl-grid') as HTMLElement;
    caixa.scrollTop = 12_000;
    fireEvent.scroll(caixa);
    rerender(<DataTable columns={TEXTO} rows={linhas.slice(0, 50)} offset={0} t={t} chaveDasLarguras="aba-1" />);
    expect(caixa.scrollTop).toBe(12_000);
    rerender(<DataTable columns={TEXTO} rows={linhas.slice(0, 50)} offset={0} t={t} chaveDasLarguras="aba-2" />);
    expect(caixa.scrollTop).toBe(0);
  });

  it('keeps a column width measured for its key when other rows come, and measures anew for another key', () => {
    const largura = () => (document.querySelectorAll('col')[2] as HTMLElement).style.width;
    const curtas = [[1, 'a']];
    const longas = [[2, 'um texto bem mais longo que o primeiro']];
    const { rerender } = render(<DataTable columns={TEXTO} rows={curtas} offset={0} t={t} chaveDasLarguras="aba-1" />);
    const antes = largura();
    rerender(<DataTable columns={TEXTO} rows={longas} offset={0} t={t} chaveDasLarguras="aba-1" />);
    expect(largura()).toBe(antes);
    rerender(<DataTable columns={TEXTO} rows={longas} offset={0} t={t} chaveDasLarguras="aba-2" />);
    expect(largura()).not.toBe(antes);
  });
});

describe('dicaDaCelula', () => {
  it('gives a value that may not fit its column whole, up to its limit, and nothing to one that fits', () => {
    expect(dicaDaCelula('curto', 120)).toBeUndefined();
    const longo = 'x'.repeat(60);
    expect(dicaDaCelula(longo, 120)).toBe(longo);
    const enorme = 'y'.repeat(DICA_MAXIMA + 50);
    expect(dicaDaCelula(enorme, 360)).toBe(`${'y'.repeat(DICA_MAXIMA - 1)}…`);
  });
});
