// The pixels of the body that the main panel and the assistant column share: all but the sidebar,
// the rail and the three gaps between the four columns, read from the grid's own columns. Null
// without layout. The first figure comes from the resize observer's first report, which the browser
// makes once its own layout is done, so the window's first frame needs no layout forced in between
// and no second render before it is painted (without a column open, the figure changes nothing
// that is drawn). Measured again when the body's size changes and when `medirDeNovo` is called
// (the rail grows when the assistants arrive, the column opens and closes).
import { useCallback, useLayoutEffect, useRef, useState } from 'react';

export function useEspacoLivre() {
  const corpo = useRef<HTMLDivElement>(null);
  const [livre, setLivre] = useState<number | null>(null);
  const medir = useCallback(() => {
    const elemento = corpo.current;
    if (!elemento || elemento.clientWidth === 0) return;
    const estilo = getComputedStyle(elemento);
    const colunas = estilo.gridTemplateColumns.split(' ').map((largura) => parseFloat(largura) || 0);
    const fixas = (colunas[0] ?? 0) + (colunas.length > 2 ? (colunas.at(-1) ?? 0) : 0);
    setLivre(elemento.clientWidth - fixas - 3 * (parseFloat(estilo.columnGap) || 0));
  }, []);
  useLayoutEffect(() => {
    const elemento = corpo.current;
    if (!elemento || typeof ResizeObserver === 'undefined') return;
    const observador = new ResizeObserver(medir);
    observador.observe(elemento);
    return () => observador.disconnect();
  }, [medir]);
  return [corpo, livre, medir] as const;
}
