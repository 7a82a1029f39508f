import { render, screen } from '@testing-library/react';
import { beforeAll, describe, expect, it } from 'vitest';
import { iniciarTraducoes } from '../../../test/ajuda';
import { Grafico, teto } from './Grafico';
import type { EspecDeGrafico } from './resposta';

beforeAll(() => iniciarTraducoes());

const spec = (tipo: EspecDeGrafico['tipo'], rotulos: string[], ...series: number[][]): EspecDeGrafico => ({
  tipo,
  titulo: '',
  rotulos,
  series: series.map((valores, i) => ({ nome: `s${i}`, valores })),
});

const numeros = (lista: NodeListOf<Element>, nome: string) => [...lista].map((e) => Number(e.getAttribute(nome)));

describe('Grafico', () => {
  it('scales bars over the values above and below the axis and draws negatives below it', () => {
    const { container } = render(<Grafico spec={spec('barra', ['a', 'b', 'c'], [72, -36, 0])} />);
    const barras = container.querySelectorAll('rect');
    // 72 above and 36 below share the plot's 144 units: the axis lies at 10 + 96.
    expect(numeros(barras, 'height')).toEqual([96, 48, 0]);
    expect(numeros(barras, 'y')).toEqual([10, 106, 106]);
    expect(numeros(container.querySelectorAll('.cvl-grafico__base'), 'y1')).toEqual([106]);
    // The negative bar's value stands under it.
    expect(numeros(container.querySelectorAll('.cvl-grafico__valor'), 'y')).toEqual([6, 165, 102]);
    // Slot width 100, one series: bars 90 wide starting 4 into their slot.
    expect(numeros(barras, 'x')).toEqual([14, 114, 214]);
    expect(numeros(barras, 'width')).toEqual([90, 90, 90]);
    expect([...container.querySelectorAll('.cvl-grafico__valor')].map((e) => e.textContent)).toEqual([
      '72',
      '-36',
      '0',
    ]);
    expect([...container.querySelectorAll('.cvl-grafico__rotulo')].map((e) => e.getAttribute('x'))).toEqual([
      '60',
      '160',
      '260',
    ]);
  });

  it('keeps the axis at the bottom without negative values, and puts line points below it for them', () => {
    const positivos = render(<Grafico spec={spec('barra', ['a', 'b'], [10, 5])} />).container;
    expect(numeros(positivos.querySelectorAll('rect'), 'y')).toEqual([10, 82]);
    expect(numeros(positivos.querySelectorAll('.cvl-grafico__base'), 'y1')).toEqual([154]);
    const linhas = render(<Grafico spec={spec('linha', ['a', 'b'], [10, -10])} />).container;
    expect(numeros(linhas.querySelectorAll('circle'), 'cy')).toEqual([10, 154]);
    expect(numeros(linhas.querySelectorAll('.cvl-grafico__base'), 'y1')).toEqual([82]);
  });

  it.each([
    [4, 3, true],
    [5, 3, false],
  ])('with %i labels and %i series writes the values: %s', (rotulos, series, escritos) => {
    const s = spec(
      'barra',
      Array.from({ length: rotulos }, (_, i) => `r${i}`),
      ...Array.from({ length: series }, () => Array<number>(rotulos).fill(1)),
    );
    const { container } = render(<Grafico spec={s} />);
    expect(container.querySelectorAll('.cvl-grafico__valor').length).toBe(escritos ? rotulos * series : 0);
  });

  it('draws a line per series with a dot per value and a legend for two series', () => {
    const { container } = render(<Grafico spec={spec('linha', ['a', 'b'], [1, 2], [2, 4])} />);
    const linhas = container.querySelectorAll('polyline');
    expect([...linhas].map((l) => l.getAttribute('points'))).toEqual(['85,118 235,82', '85,82 235,10']);
    expect(container.querySelectorAll('circle')).toHaveLength(4);
    expect(screen.getAllByRole('listitem').map((i) => i.textContent)).toEqual(['s0', 's1']);
    expect([...container.querySelectorAll('g.cvl-grafico__cor-2 polyline')]).toHaveLength(1);
  });

  it('draws pie sectors for the non-zero values of the first series only, without a legend', () => {
    const { container } = render(<Grafico spec={spec('pizza', ['a', 'b', 'c'], [1, 0, 3])} />);
    const fatias = container.querySelectorAll('.cvl-grafico__fatia');
    expect(fatias).toHaveLength(2);
    expect(fatias[0]!.getAttribute('d')).toMatch(/^M 160 90 L 160 24 A 66 66 0 0 1 /);
    expect(fatias[1]!.getAttribute('d')).toMatch(/ A 66 66 0 1 1 /);
    expect(container.querySelector('.cvl-grafico__fatia')!.closest('g')!.getAttribute('class')).toBe(
      'cvl-grafico__cor-1',
    );
    expect(fatias[1]!.closest('g')!.getAttribute('class')).toBe('cvl-grafico__cor-3');
    expect(screen.queryByRole('list')).toBeNull();
    expect(container.querySelectorAll('.cvl-grafico__rotulo')).toHaveLength(0);
  });

  it('draws a pie with one non-zero value as a full circle', () => {
    const { container } = render(<Grafico spec={spec('pizza', ['a', 'b'], [0, 5])} />);
    const fatias = container.querySelectorAll('.cvl-grafico__fatia');
    expect(fatias).toHaveLength(1);
    expect(fatias[0]!.tagName.toLowerCase()).toBe('circle');
    expect(fatias[0]!.getAttribute('r')).toBe('66');
  });

  it('labels the image with the title, or with the chart text without one', () => {
    const { rerender } = render(<Grafico spec={{ ...spec('barra', ['a'], [1]), titulo: 'Vendas <b>x</b>' }} />);
    expect(screen.getByRole('img', { name: 'Vendas <b>x</b>' })).toBeInTheDocument();
    expect(screen.getByText('Vendas <b>x</b>').tagName.toLowerCase()).toBe('figcaption');
    rerender(<Grafico spec={spec('barra', ['a'], [1])} />);
    expect(screen.getByRole('img', { name: 'Chart' })).toBeInTheDocument();
  });

  it.each([
    [[[0, 0]], 1],
    [[[0.5], [-3]], 3],
  ])('teto of %j is %i', (series, esperado) => {
    expect(teto(spec('barra', ['a', 'b'], ...series))).toBe(esperado);
  });
});
