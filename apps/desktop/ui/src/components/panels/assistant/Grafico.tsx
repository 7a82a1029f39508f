// Bar, line and pie charts of an answer, drawn as SVG elements on a fixed 320 x 180 canvas. Colours come
// from the theme through fixed class names only; nothing of the block becomes an attribute of its own.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { EspecDeGrafico } from './resposta';

const LARGURA = 320;
const ALTURA = 180;
const ESQUERDA = 10;
const TOPO = 10;
const AREA_L = 300;
const AREA_A = 144;
const MAXIMO_DE_VALORES_ESCRITOS = 12;
const CORES = 5;

// Series i takes theme colour i (1 to 5), through the class that sets --cor.
function cor(indice: number): string {
  return `cvl-grafico__cor-${(indice % CORES) + 1}`;
}

export function teto(spec: EspecDeGrafico): number {
  let maior = 1;
  for (const serie of spec.series) for (const v of serie.valores) maior = Math.max(maior, Math.abs(v));
  return maior;
}

// The value scale: the largest value above the axis and the largest size below it. Without negative
// values the axis is the plot's bottom and the scale runs to `teto`, as before; with them the axis rises
// so that negative bars and points hang below it.
export function escala(spec: EspecDeGrafico): { eixo: number; porUnidade: number } {
  let acima = 0;
  let abaixo = 0;
  for (const serie of spec.series)
    for (const v of serie.valores) {
      acima = Math.max(acima, v);
      abaixo = Math.max(abaixo, -v);
    }
  const vao = Math.max(1, acima + abaixo);
  return { eixo: TOPO + (AREA_A * (vao - abaixo)) / vao, porUnidade: AREA_A / vao };
}

function larguraDaFaixa(spec: EspecDeGrafico): number {
  return spec.rotulos.length > 0 ? AREA_L / spec.rotulos.length : AREA_L;
}

export function Eixos({ spec, children }: { spec: EspecDeGrafico; children: ReactNode }) {
  const w = larguraDaFaixa(spec);
  const { eixo } = escala(spec);
  return (
    <g>
      <line className="cvl-grafico__base" x1={ESQUERDA} y1={eixo} x2={ESQUERDA + AREA_L} y2={eixo} />
      {children}
      {spec.rotulos.map((rotulo, i) => (
        <text key={i} className="cvl-grafico__rotulo" x={ESQUERDA + w * (i + 0.5)} y={172} textAnchor="middle">
          {rotulo}
        </text>
      ))}
    </g>
  );
}

export function Barras({ spec, comRotulo }: { spec: EspecDeGrafico; comRotulo: boolean }) {
  const w = larguraDaFaixa(spec);
  const { eixo, porUnidade } = escala(spec);
  const b = Math.max(3, (w - 8) / spec.series.length - 2);
  return (
    <g>
      {spec.series.flatMap((serie, r) =>
        serie.valores.map((v, o) => {
          const h = Math.abs(v) * porUnidade;
          const x = ESQUERDA + w * o + 4 + r * (b + 2);
          const y = v < 0 ? eixo : eixo - h;
          return (
            <g key={`${r}-${o}`} className={cor(r)}>
              <rect className="cvl-grafico__barra" x={x} y={y} width={b} height={h} rx={Math.min(4, b / 2)} />
              {comRotulo && (
                <text className="cvl-grafico__valor" x={x + b / 2} y={v < 0 ? y + h + 11 : y - 4} textAnchor="middle">
                  {String(v)}
                </text>
              )}
            </g>
          );
        }),
      )}
    </g>
  );
}

export function Linhas({ spec, comRotulo }: { spec: EspecDeGrafico; comRotulo: boolean }) {
  const w = larguraDaFaixa(spec);
  const { eixo, porUnidade } = escala(spec);
  return (
    <g>
      {spec.series.map((serie, r) => {
        const pontos = serie.valores.map((v, o) => ({
          v,
          x: ESQUERDA + w * (o + 0.5),
          y: eixo - v * porUnidade,
        }));
        return (
          <g key={r} className={cor(r)}>
            <polyline className="cvl-grafico__linha" points={pontos.map((p) => `${p.x},${p.y}`).join(' ')} />
            {pontos.map((p, o) => (
              <g key={o}>
                <circle className="cvl-grafico__ponto" cx={p.x} cy={p.y} r={4.5} />
                {comRotulo && (
                  <text className="cvl-grafico__valor" x={p.x} y={p.y - 8} textAnchor="middle">
                    {String(p.v)}
                  </text>
                )}
              </g>
            ))}
          </g>
        );
      })}
    </g>
  );
}

const CX = 160;
const CY = 90;
const RAIO = Math.min(AREA_A, ALTURA) / 2 - 6;

function ponto(angulo: number, distancia: number): [number, number] {
  return [CX + distancia * Math.cos(angulo), CY + distancia * Math.sin(angulo)];
}

interface Fatia {
  v: number;
  o: number;
  inicio: number;
  abertura: number;
}

// Each value's sector, clockwise from the top, sized by its share of the sum of absolute values.
function fatiasDaPizza(valores: readonly number[]): Fatia[] {
  const soma = valores.reduce((s, v) => s + Math.abs(v), 0);
  const total = soma === 0 ? 1 : soma;
  const fatias: Fatia[] = [];
  let inicio = -Math.PI / 2;
  valores.forEach((v, o) => {
    const abertura = (Math.abs(v) / total) * 2 * Math.PI;
    fatias.push({ v, o, inicio, abertura });
    inicio += abertura;
  });
  return fatias;
}

export function Pizza({ spec }: { spec: EspecDeGrafico }) {
  const fatias = fatiasDaPizza(spec.series[0]?.valores ?? []);
  return (
    <g>
      {fatias
        .filter((f) => f.abertura > 0)
        .map(({ v, o, inicio: a, abertura }) => {
          const meio = a + abertura / 2;
          const [lx, ly] = ponto(meio, RAIO * 0.62);
          // A single value takes the whole turn, where an arc's ends would meet and draw nothing.
          const inteira = abertura >= 2 * Math.PI - 1e-9;
          const [x0, y0] = ponto(a, RAIO);
          const [x1, y1] = ponto(a + abertura, RAIO);
          const d = `M ${CX} ${CY} L ${x0} ${y0} A ${RAIO} ${RAIO} 0 ${abertura > Math.PI ? 1 : 0} 1 ${x1} ${y1} Z`;
          return (
            <g key={o} className={cor(o)}>
              {inteira ? (
                <circle className="cvl-grafico__fatia" cx={CX} cy={CY} r={RAIO} />
              ) : (
                <path className="cvl-grafico__fatia" d={d} />
              )}
              {abertura > 0.35 && (
                <text
                  className="cvl-grafico__valor-na-fatia"
                  x={lx}
                  y={ly}
                  textAnchor="middle"
                  dominantBaseline="middle"
                >
                  {String(v)}
                </text>
              )}
            </g>
          );
        })}
    </g>
  );
}

export function Grafico({ spec }: { spec: EspecDeGrafico }) {
  const { t } = useTranslation();
  const comRotulo = spec.rotulos.length * spec.series.length <= MAXIMO_DE_VALORES_ESCRITOS;
  return (
    <figure className="cvl-grafico">
      {spec.titulo !== '' && <figcaption className="cvl-grafico__titulo">{spec.titulo}</figcaption>}
      <svg
        className="cvl-grafico__svg"
        viewBox={`0 0 ${LARGURA} ${ALTURA}`}
        role="img"
        aria-label={spec.titulo !== '' ? spec.titulo : t('assistant.chart')}
      >
        {spec.tipo === 'pizza' ? (
          <Pizza spec={spec} />
        ) : (
          <Eixos spec={spec}>
            {spec.tipo === 'barra' ? (
              <Barras spec={spec} comRotulo={comRotulo} />
            ) : (
              <Linhas spec={spec} comRotulo={comRotulo} />
            )}
          </Eixos>
        )}
      </svg>
      {spec.series.length >= 2 && (
        <ul className="cvl-grafico__legenda">
          {spec.series.map((serie, r) => (
            <li key={r} className={cor(r)}>
              <span className="cvl-grafico__marca" aria-hidden="true" />
              {serie.nome}
            </li>
          ))}
        </ul>
      )}
    </figure>
  );
}
