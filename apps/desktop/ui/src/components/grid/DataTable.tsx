// The window's one grid: table tabs sort and edit with it; query results, tool results and answer
// tables show rows with it. Every value is drawn as text.
import type { TFunction } from 'i18next';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { Cell, Column, OrdemBruta } from '../../repository/contrato';
import { TypeTag } from '../primitives/TypeTag';
import { IconeOrdem, IconeOrdemCrescente, IconeOrdemDecrescente } from '../primitives/icones';
import { CellEditor } from './CellEditor';
import { CARACTERES_DESENHADOS, cellClassName, formatCell, textoDaCelula, textoDesenhado } from './celulas';

// Rows are 40 pixels high; only the rows in view, and a margin around them, are drawn, so a page
// of 500 wide rows lays out as fast as a page of 50.
export const ALTURA_DA_LINHA = 40;
const MARGEM_DE_LINHAS = 12;
const AMOSTRA_DE_LINHAS = 100;

// The web view's text field cuts a longer value, so an editor on it would write a cut value back.
export const MAXIMO_NO_EDITOR = 524_288;

// Before the box is measured (its first frame, or no layout at all as in a test without a browser)
// the rows that a window's height can show are drawn: never a whole page of 100 000 rows at once.
function linhasSemMedida(): number {
  const altura = typeof window === 'undefined' ? 0 : window.innerHeight;
  return Math.ceil((altura > 0 ? altura : 1200) / ALTURA_DA_LINHA) + MARGEM_DE_LINHAS;
}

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

const SEM_LARGURAS: ReadonlyMap<string, number> = new Map();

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
  // `anterior` is the cell as the page holds it, whole.
  onEditCell?: (rowId: number, column: string, value: Cell, anterior: Cell) => void;
  // Column widths, once measured, are kept under this key (the tab), so a sort does not move them.
  chaveDasLarguras?: string;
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

function textoDaDica(texto: string): string {
  return texto.length > DICA_MAXIMA ? `${texto.slice(0, DICA_MAXIMA - 1)}…` : texto;
}

// The tooltip of a cell whose text may not fit its column (monospace 12px, about 7.2 pixels a
// character, inside 24 pixels of padding): the whole text, or its first DICA_MAXIMA characters.
// Only the guess a cell is drawn with: once the pointer comes in, the text's drawn width decides.
export function dicaDaCelula(texto: string, largura: number): string | undefined {
  if (texto.length * 7.2 + 24 <= largura) return undefined;
  return textoDaDica(texto);
}

// Whether a laid-out cell's text runs past its box, by the text's drawn width: wide characters take two
// columns of the monospace font and a tab up to eight, so a count of characters misjudges them.
// Undefined for a cell that was never laid out.
function transborda(celula: HTMLTableCellElement): boolean | undefined {
  if (celula.clientWidth === 0) return undefined;
  const trecho = document.createRange();
  trecho.selectNodeContents(celula);
  const estilo = getComputedStyle(celula);
  const livre = celula.clientWidth - (parseFloat(estilo.paddingLeft) || 0) - (parseFloat(estilo.paddingRight) || 0);
  return trecho.getBoundingClientRect().width > livre + 0.5;
}

// The tooltip of a cell whose text is cut: its first characters and, for a value cut for drawing, its
// whole length.
function dicaPara(texto: string, corta: boolean, t: TFunction): string | undefined {
  if (!corta) return undefined;
  const dica = textoDaDica(texto);
  return texto.length > CARACTERES_DESENHADOS ? `${dica}\n${t('value.cut', { count: texto.length })}` : dica;
}

// Drawn with the guess by character count; when the pointer comes in, set again from the drawn width.
function acertarDica(celula: HTMLTableCellElement, texto: string, t: TFunction) {
  const corta = transborda(celula);
  if (corta === undefined) return;
  const dica = dicaPara(texto, corta, t);
  if (dica === undefined) celula.removeAttribute('title');
  else celula.title = dica;
}

// In place of the editor on a value the editor cannot hold whole: nothing is written.
function ValorLongoDemais({ texto, onFechar }: { texto: string; onFechar: () => void }) {
  const aviso = useRef<HTMLSpanElement>(null);
  useEffect(() => aviso.current?.focus(), []);
  return (
    <span
      ref={aviso}
      className="cvl-cell-aviso"
      role="alert"
      tabIndex={-1}
      onBlur={onFechar}
      onKeyDown={(e) => {
        if (e.key === 'Escape' || e.key === 'Enter') {
          e.preventDefault();
          onFechar();
        }
      }}
    >
      {texto}
    </span>
  );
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
        const emEdicao = editando === indice && coluna !== undefined;
        let conteudo: ReactNode = textoDesenhado(texto);
        if (emEdicao) {
          const inicial = textoDaCelula(valor);
          conteudo =
            inicial.length > MAXIMO_NO_EDITOR ? (
              <ValorLongoDemais texto={t('table.tooLongToEdit', { count: inicial.length })} onFechar={onCancelar} />
            ) : (
              <CellEditor
                tipo={coluna.type}
                inicial={inicial}
                rotulo={t('table.editCell', { column: coluna.name })}
                onConfirmar={(novo) => onConfirmar(linha, indice, novo)}
                onCancelar={onCancelar}
              />
            );
        }
        return (
          <td
            key={coluna?.name ?? indice}
            className={classe}
            title={emEdicao ? undefined : dicaPara(texto, dicaDaCelula(texto, larguras[indice] ?? 0) !== undefined, t)}
            onPointerEnter={emEdicao ? undefined : (e) => acertarDica(e.currentTarget, texto, t)}
            onDoubleClick={editavel && coluna ? () => onEditar(linha, indice) : undefined}
          >
            {conteudo}
          </td>
        );
      })}
    </tr>
  );
});

export function DataTable({
  columns,
  rows,
  offset,
  t,
  onSort,
  sort,
  rowIds,
  onEditCell,
  chaveDasLarguras,
}: DataTableProps) {
  const [editor, setEditor] = useState<Posicao | null>(null);
  // The row, column and value the editor opened on: a page that arrives while it is open may hold other
  // rows at that place, and the write must name the row and the value the user saw.
  const aberto = useRef<{ rowId: number | undefined; nome: string | undefined; anterior: Cell } | null>(null);
  const editar = useCallback(
    (linha: number, coluna: number) => {
      aberto.current = {
        rowId: rowIds?.[linha],
        nome: columns[coluna]?.name,
        anterior: (rows[linha]?.[coluna] ?? null) as Cell,
      };
      setEditor({ linha, coluna });
    },
    [columns, rows, rowIds],
  );
  const fechar = useCallback(() => setEditor(null), []);
  const confirmar = useCallback(
    (_linha: number, _coluna: number, valor: Cell | undefined) => {
      setEditor(null);
      const alvo = aberto.current;
      aberto.current = null;
      if (valor === undefined || !alvo || alvo.nome === undefined || alvo.rowId === undefined) return;
      onEditCell?.(alvo.rowId, alvo.nome, valor, alvo.anterior);
    },
    [onEditCell],
  );
  const caixa = useRef<HTMLDivElement>(null);
  const [vista, setVista] = useState({ topo: 0, altura: 0 });
  // Another tab's rows start at their top: the box is the same element from tab to tab, and a position
  // kept from a longer table would show no row of this one until the browser clamps it.
  const chaveDaVista = useRef(chaveDasLarguras);
  useLayoutEffect(() => {
    const elemento = caixa.current;
    if (!elemento) return;
    if (chaveDaVista.current !== chaveDasLarguras) {
      chaveDaVista.current = chaveDasLarguras;
      elemento.scrollTop = 0;
    }
    const medir = () => setVista({ topo: elemento.scrollTop, altura: elemento.clientHeight });
    medir();
    if (typeof ResizeObserver === 'undefined') return;
    const observador = new ResizeObserver(medir);
    observador.observe(elemento);
    return () => observador.disconnect();
  }, [rows.length, chaveDasLarguras]);
  const [medidas, setMedidas] = useState<{ chave: string | undefined; larguras: ReadonlyMap<string, number> }>({
    chave: chaveDasLarguras,
    larguras: SEM_LARGURAS,
  });
  const guardadas =
    chaveDasLarguras !== undefined && medidas.chave === chaveDasLarguras ? medidas.larguras : SEM_LARGURAS;
  const larguras = useMemo(
    () =>
      columns.map(
        (coluna, indice) =>
          guardadas.get(coluna.name) ??
          larguraDaColuna(
            coluna,
            rows.slice(0, AMOSTRA_DE_LINHAS).map((linha) => formatCell(linha[indice], t)),
          ),
      ),
    [columns, rows, t, guardadas],
  );
  // The first page that shows a column fixes its width for the tab.
  if (chaveDasLarguras !== undefined && rows.length > 0 && columns.some((c) => !guardadas.has(c.name))) {
    const todas = new Map(guardadas);
    columns.forEach((coluna, indice) => todas.set(coluna.name, larguras[indice]!));
    setMedidas({ chave: chaveDasLarguras, larguras: todas });
  }
  if (rows.length === 0) return <p className="cvl-grid__vazio cvl-muted">{t('empty.rows')}</p>;

  const primeira = vista.altura > 0 ? Math.max(0, Math.floor(vista.topo / ALTURA_DA_LINHA) - MARGEM_DE_LINHAS) : 0;
  const ultima =
    vista.altura > 0
      ? Math.min(rows.length, Math.ceil((vista.topo + vista.altura) / ALTURA_DA_LINHA) + MARGEM_DE_LINHAS)
      : Math.min(rows.length, linhasSemMedida());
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
