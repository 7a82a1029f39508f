// The figures of the benchmark programs (bench/comparar, bench/janela): quantiles of times in ms, their text,
// and the time a call takes.

export function quantil(valores, q) {
  if (valores.length === 0) return NaN;
  const v = [...valores].sort((a, b) => a - b);
  const pos = (v.length - 1) * q;
  const baixo = Math.floor(pos);
  const alto = Math.ceil(pos);
  return v[baixo] + (v[alto] - v[baixo]) * (pos - baixo);
}
export const mediana = (v) => quantil(v, 0.5);

export function ms(x) {
  if (!Number.isFinite(x)) return '-';
  if (x >= 1000) return `${(x / 1000).toFixed(2)} s`;
  if (x >= 10) return `${x.toFixed(1)} ms`;
  return `${x.toFixed(2)} ms`;
}

export async function cronometrar(f) {
  const inicio = performance.now();
  await f();
  return performance.now() - inicio;
}
