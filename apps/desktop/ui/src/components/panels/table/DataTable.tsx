// The window's one grid: table tabs sort and edit with it; query results, tool results and answer
// tables show rows with it. Every value is drawn as text.
import type { TFunction } from 'i18next';
import { memo, useCallback, useState } from 'react';
import type { Cell, Column, OrdemBruta } from '../../../repository/contrato';
import { TypeTag } from '../../primitives/TypeTag';
import { IconeOrdem } from '../../primitives/icones';
import { CellEditor } from './CellEditor';
import { cellClassName, formatCell, textoDaCelula } from './celulas';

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

// One row, drawn again only when its values or its editor change: a page of 500 rows stays
// quick while one cell is edited.
const Linha = memo(function Linha({
  linha,
  numero,
  valores,
  columns,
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
        return (
          <td
            key={coluna?.name ?? indice}
            className={classe}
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
              formatCell(valor, t)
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
  if (rows.length === 0) return <p className="cvl-grid__vazio cvl-muted">{t('empty.rows')}</p>;

  return (
    <div className="cvl-grid">
      <table>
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
                  <IconeOrdem width={12} height={12} />
                </button>
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((valores, linha) => {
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
                t={t}
                editavel={editavel}
                editando={editor?.linha === linha ? editor.coluna : null}
                onEditar={editar}
                onConfirmar={confirmar}
                onCancelar={fechar}
              />
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
