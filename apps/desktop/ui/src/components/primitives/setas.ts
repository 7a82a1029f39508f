// Arrow keys of a roving group (tabs, segmented options): ArrowRight or ArrowDown move to the next
// item, ArrowLeft or ArrowUp to the previous one, wrapping at both ends.
const PROXIMO = new Set(['ArrowRight', 'ArrowDown']);
const ANTERIOR = new Set(['ArrowLeft', 'ArrowUp']);

// The position the key moves to from `posicao` among `total` items; null for any other key or an
// empty group.
export function alvoDaSeta(tecla: string, posicao: number, total: number): number | null {
  const passo = PROXIMO.has(tecla) ? 1 : ANTERIOR.has(tecla) ? -1 : 0;
  if (passo === 0 || total === 0) return null;
  return (posicao + passo + total) % total;
}
