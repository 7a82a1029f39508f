// The window's one grid: table tabs sort and edit with it; query results, tool results and answer
// tables show rows with it. Every value is drawn as text.
import type { TFunction } from 'i18next';
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { Cell, Column, OrdemBruta } from '../../repository/contrato';
import { TypeTag } from '../primitives/TypeTag';
import { IconeOrdem, IconeOrdemCrescente, IconeOrdemDecrescente } from '../primitives/icones';
import { CellEditor } from './CellEditor';
import { cellClassName, formatCell, textoDaCelula } from './celulas';

// Rows are 40 pixels high; only the rows in view, and a margin around them, are drawn, so a page
// of 500 wide rows lays out as fast as a page of 50.
export const ALTURA_DA_LINHA = 40;
const MARGEM_DE_LINHAS = 12;
const AMOSTRA_DE_LINHAS = 100;

// Column widths are fixed from the header and a sample of the rows, so the table never measures
// every cell and does not jump while rows come into view.
export function larguraDaColuna(coluna: Column, amostra: readonly string[]): number {
  const letras = Math.max(coluna.name.length + coluna.type.length + 4, ...amostra.map((texto) => texto.length));
  return Math.round(Math.min(360, Math.max(72, letras * 7.4 + 28)));
}

// Stands for rows out of view, so the scroll bar covers the whole page.
function Espaco({ linhas, colunas }: { linhas: number; colunas: number }) {
  return (
    <tr className="cvl-grid__espaco" aria-hidden="true">
      <td colSpan={colunas} style={{ height: linhas * ALTURA_DA_LINHA }} />
    </tr>
  );
}

interface Posicao {
  linha: number;
  coluna: number;
}

export interface DataTableProps {
  columns: readonly Column[];
  rows: readonly (readonly unknown[])[];
  offset: number;
  t: TFunction;
  onSort?: (column: string) => void;
  sort?: OrdemBruta | null;
  rowIds?: readonly number[];
  onEditCell?: (rowId: number, column: string, value: Cell) => void;
}

function estadoDaOrdem(sort: OrdemBruta | null | undefined, coluna: string) {
  if (sort?.column !== coluna) return 'none';
  return sort.direction === 'asc' ? 'ascending' : 'descending';
}

// Every column offers to sort; only the sorted one shows its direction, in the accent colour.
function GlifoDaOrdem({ estado }: { estado: 'none' | 'ascending' | 'descending' }) {
  if (estado === 'ascending')
    return <IconeOrdemCrescente width={12} height={12} className="cvl-grid__ordem is-ativa" data-ordem="asc" />;
  if (estado === 'descending')
    return <IconeOrdemDecrescente width={12} height={12} className="cvl-grid__ordem is-ativa" data-ordem="desc" />;
  return <IconeOrdem width={12} height={12} className="cvl-grid__ordem" />;
}

// A cut value reads whole in its tooltip, up to this many characters.
export const DICA_MAXIMA = 400;

// The tooltip of a cell whose text may not fit its column (monospace 12px, about 7.2 pixels a
// character, inside 24 pixels of padding): the whole text, or its first DICA_MAXIMA characters.
export function dicaDaCelula(texto: string, largura: number): string | undefined {
  if (texto.length * 7.2 + 24 <= largura) return undefined;
  return texto.length > DICA_MAXIMA ? `${texto.slice(0, DICA_MAXIMA - 1)}…` : texto;
}

// One row, drawn again only when its values or its editor change: a page of 500 rows stays
// quick while one cell is edited.
const Linha = memo(function Linha({
  linha,
  numero,
  valores,
  columns,
  larguras,
  t,
  editavel,
  editando,
  onEditar,
  onConfirmar,
  onCancelar,
}: {
  linha: number;
  numero: number;
  valores: readonly unknown[];
  columns: readonly Column[];
  larguras: readonly number[];
  t: TFunction;
  editavel: boolean;
  editando: number | null;
  onEditar: (linha: number, coluna: number) => void;
  onConfirmar: (linha: number, coluna: number, valor: Cell | undefined) => void;
  onCancelar: () => void;
}) {
  return (
    <tr>
      <td className="cvl-grid__numero">{numero}</td>
      {valores.map((valor, indice) => {
        const coluna = columns[indice];
        const classe = cellClassName(valor);
        const texto = formatCell(valor, t);
        return (
          <td
            key={coluna?.name ?? indice}
            className={classe}
            title={editando === indice ? undefined : dicaDaCelula(texto, larguras[indice] ?? 0)}
            onDoubleClick={editavel && coluna ? () => onEditar(linha, indice) : undefined}
          >
            {editando === indice && coluna ? (
              <CellEditor
                tipo={coluna.type}
                inicial={textoDaCelula(valor)}
                rotulo={t('table.editCell', { column: coluna.name })}
                onConfirmar={(novo) => onConfirmar(linha, indice, novo)}
                onCancelar={onCancelar}
              />
            ) : (
              texto
            )}
          </td>
        );
      })}
    </tr>
  );
});

export function DataTable({ columns, rows, offset, t, onSort, sort, rowIds, onEditCell }: DataTableProps) {
  const [editor, setEditor] = useState<Posicao | null>(null);
  const editar = useCallback((linha: number, coluna: number) => setEditor({ linha, coluna }), []);
  const fechar = useCallback(() => setEditor(null), []);
  const confirmar = useCallback(
    (linha: number, coluna: number, valor: Cell | undefined) => {
      setEditor(null);
      const rowId = rowIds?.[linha];
      const nome = columns[coluna]?.name;
      if (valor !== undefined && nome !== undefined && rowId !== undefined) onEditCell?.(rowId, nome, valor);
    },
    [columns, rowIds, onEditCell],
  );
  const caixa = useRef<HTMLDivElement>(null);
  const [vista, setVista] = useState({ topo: 0, altura: 0 });
  useLayoutEffect(() => {
    const elemento = caixa.current;
    if (!elemento) return;
    const medir = () => setVista({ topo: elemento.scrollTop, altura: elemento.clientHeight });
    medir();
    if (typeof ResizeObserver === 'undefined') return;
    const observador = new ResizeObserver(medir);
    observador.observe(elemento);
    return () => observador.disconnect();
  }, [rows.length]);
  const larguras = useMemo(
    () =>
      columns.map((coluna, indice) =>
        larguraDaColuna(
          coluna,
          rows.slice(0, AMOSTRA_DE_LINHAS).map((linha) => formatCell(linha[indice], t)),
        ),
      ),
    [columns, rows, t],
  );
  if (rows.length === 0) return <p className="cvl-grid__vazio cvl-muted">{t('empty.rows')}</p>;

  // Without a measured height (no layout, as in a test without a browser) every row is drawn.
  const primeira = vista.altura > 0 ? Math.max(0, Math.floor(vista.topo / ALTURA_DA_LINHA) - MARGEM_DE_LINHAS) : 0;
  const ultima =
    vista.altura > 0
      ? Math.min(rows.length, Math.ceil((vista.topo + vista.altura) / ALTURA_DA_LINHA) + MARGEM_DE_LINHAS)
      : rows.length;
  const largura = 52 + larguras.reduce((soma, l) => soma + l, 0);

  return (
    <div
      className="cvl-grid"
      ref={caixa}
      onScroll={(e) => setVista({ topo: e.currentTarget.scrollTop, altura: e.currentTarget.clientHeight })}
    >
      <table style={{ width: largura }}>
        <colgroup>
          <col style={{ width: 52 }} />
          {larguras.map((l, indice) => (
            <col key={columns[indice]?.name ?? indice} style={{ width: l }} />
          ))}
        </colgroup>
        <thead>
          <tr>
            <th className="cvl-grid__numero" scope="col">
              #
            </th>
            {columns.map((coluna) => (
              <th key={coluna.name} scope="col" aria-sort={estadoDaOrdem(sort, coluna.name)}>
                <button type="button" className="cvl-grid__cabeca" onClick={() => onSort?.(coluna.name)}>
                  <span>{coluna.name}</span>
                  <TypeTag>{coluna.type}</TypeTag>
                  <GlifoDaOrdem estado={estadoDaOrdem(sort, coluna.name)} />
                </button>
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {primeira > 0 && <Espaco linhas={primeira} colunas={columns.length + 1} />}
          {rows.slice(primeira, ultima).map((valores, posicao) => {
            const linha = primeira + posicao;
            const rowId = rowIds?.[linha];
            // A rowid past 2^53 arrives rounded and would name another row: no editor for it.
            const editavel = onEditCell !== undefined && rowId !== undefined && Number.isSafeInteger(rowId);
            return (
              <Linha
                key={offset + linha}
                linha={linha}
                numero={offset + linha + 1}
                valores={valores}
                columns={columns}
                larguras={larguras}
                t={t}
                editavel={editavel}
                editando={editor?.linha === linha ? editor.coluna : null}
                onEditar={editar}
                onConfirmar={confirmar}
                onCancelar={fechar}
              />
            );
          })}
          {ultima < rows.length && <Espaco linhas={rows.length - ultima} colunas={columns.length + 1} />}
        </tbody>
      </table>
    </div>
  );
}
