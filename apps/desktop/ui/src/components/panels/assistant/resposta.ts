// Cutting an assistant's final answer into the parts the panel draws: prose, pipe tables, fenced code
// (always shown as SQL, never run by itself) and fenced chart blocks. Nothing else of markdown is read,
// and every part is later drawn as text nodes and elements, never as markup.
import { eObjeto, lerJson } from './json';

export type TipoDeGrafico = 'barra' | 'linha' | 'pizza';

export interface SerieDoGrafico {
  nome: string;
  valores: number[];
}

export interface EspecDeGrafico {
  tipo: TipoDeGrafico;
  titulo: string;
  rotulos: string[];
  series: SerieDoGrafico[];
}

export type ParteDaResposta =
  | { tipo: 'texto'; conteudo: string }
  | { tipo: 'tabela'; colunas: string[]; linhas: string[][] }
  | { tipo: 'sql'; conteudo: string }
  | { tipo: 'grafico'; spec: EspecDeGrafico };

// More categories than this cannot be read on a 320-unit canvas, and an answer could otherwise make the
// window draw an unbounded number of elements: such a block is shown as its text.
export const MAXIMO_DE_ROTULOS = 200;
const MAXIMO_DE_SERIES = 5;

// What one answer may put on screen: an answer of 100 000 table rows or of megabytes of prose would hold
// the window for minutes. What is left out is counted, and the panel says so.
export const LINHAS_NA_RESPOSTA = 1000;
export const CARACTERES_NA_RESPOSTA = 100_000;

export interface ParteNaTela {
  parte: ParteDaResposta;
  // Rows of a table part that are not shown.
  linhasOmitidas: number;
}

export interface RespostaNaTela {
  partes: ParteNaTela[];
  // Characters of prose and code left out, once the answer's share of them is spent.
  caracteresOmitidos: number;
}

export function limitarResposta(
  partes: readonly ParteDaResposta[],
  linhas = LINHAS_NA_RESPOSTA,
  caracteres = CARACTERES_NA_RESPOSTA,
): RespostaNaTela {
  const naTela: ParteNaTela[] = [];
  let restantes = caracteres;
  let caracteresOmitidos = 0;
  for (const parte of partes) {
    if (parte.tipo === 'tabela') {
      const omitidas = Math.max(0, parte.linhas.length - linhas);
      naTela.push({
        parte: omitidas > 0 ? { ...parte, linhas: parte.linhas.slice(0, linhas) } : parte,
        linhasOmitidas: omitidas,
      });
    } else if (parte.tipo === 'texto' || parte.tipo === 'sql') {
      const tamanho = parte.conteudo.length;
      // A statement is shown whole or not at all: a cut one could be opened in a query tab and run, and
      // "DELETE FROM t WHERE id = 1" cut short is "DELETE FROM t".
      if (restantes <= 0 || (parte.tipo === 'sql' && tamanho > restantes)) {
        caracteresOmitidos += tamanho;
      } else if (tamanho > restantes) {
        naTela.push({ parte: { ...parte, conteudo: `${parte.conteudo.slice(0, restantes)}…` }, linhasOmitidas: 0 });
        caracteresOmitidos += tamanho - restantes;
        restantes = 0;
      } else {
        naTela.push({ parte, linhasOmitidas: 0 });
        restantes -= tamanho;
      }
    } else {
      naTela.push({ parte, linhasOmitidas: 0 });
    }
  }
  return { partes: naTela, caracteresOmitidos };
}

const ABERTURA = /```([A-Za-z]*)\n?/;
const FECHO = '```';
const DELIMITADOR = /^\s*\|?(\s*:?-{3,}:?\s*\|)*\s*:?-{3,}:?\s*\|?\s*$/;
// Stands for an escaped pipe while a line is split at its pipes.
const MARCADOR = '\u0000';

export function partirResposta(texto: string): ParteDaResposta[] {
  const partes: ParteDaResposta[] = [];
  let dentro = false;
  let linguagem = '';
  let resto = texto;
  while (resto.length > 0) {
    let inicio: number;
    let tamanho: number;
    let proxima = '';
    if (dentro) {
      inicio = resto.indexOf(FECHO);
      tamanho = FECHO.length;
    } else {
      const achado = ABERTURA.exec(resto);
      inicio = achado ? achado.index : -1;
      tamanho = achado ? achado[0].length : 0;
      proxima = achado ? achado[1]!.toLowerCase() : '';
    }
    if (inicio < 0) {
      acrescentar(partes, dentro, linguagem, resto);
      break;
    }
    acrescentar(partes, dentro, linguagem, resto.slice(0, inicio));
    resto = resto.slice(inicio + tamanho);
    linguagem = dentro ? '' : proxima;
    dentro = !dentro;
  }
  return partes;
}

export function acrescentar(partes: ParteDaResposta[], dentro: boolean, linguagem: string, texto: string): void {
  if (!dentro) {
    partes.push(...separarTabelas(texto));
    return;
  }
  const conteudo = texto.trim();
  if (conteudo === '') return;
  if (linguagem === 'chart') {
    const spec = lerGrafico(conteudo);
    partes.push(spec ? { tipo: 'grafico', spec } : { tipo: 'texto', conteudo });
    return;
  }
  partes.push({ tipo: 'sql', conteudo });
}

function eDelimitador(linha: string | undefined): boolean {
  return linha !== undefined && DELIMITADOR.test(linha);
}

export function separarTabelas(texto: string): ParteDaResposta[] {
  const partes: ParteDaResposta[] = [];
  const linhas = texto.split('\n');
  let buffer: string[] = [];
  const fechar = () => {
    const conteudo = buffer.join('\n').trim();
    if (conteudo !== '') partes.push({ tipo: 'texto', conteudo });
    buffer = [];
  };
  let i = 0;
  while (i < linhas.length) {
    const linha = linhas[i]!;
    if (linha.includes('|') && eDelimitador(linhas[i + 1])) {
      const cabecalho = celulas(linha);
      const corpo: string[][] = [];
      let j = i + 2;
      while (j < linhas.length && linhas[j]!.includes('|')) {
        corpo.push(celulas(linhas[j]!));
        j += 1;
      }
      const largura = Math.max(cabecalho.length, ...corpo.map((c) => c.length));
      const completar = (c: string[]) => [...c, ...Array<string>(largura - c.length).fill('')];
      fechar();
      partes.push({ tipo: 'tabela', colunas: completar(cabecalho), linhas: corpo.map(completar) });
      i = j;
      continue;
    }
    buffer.push(linha);
    i += 1;
  }
  fechar();
  return partes;
}

export function celulas(linha: string): string[] {
  let texto = linha.trim().replaceAll('\\|', MARCADOR);
  if (texto.startsWith('|')) texto = texto.slice(1);
  if (texto.endsWith('|')) texto = texto.slice(0, -1);
  return texto.split('|').map((celula) => celula.replaceAll(MARCADOR, '|').trim());
}

function lerSerie(valor: unknown, quantos: number): SerieDoGrafico | null {
  if (!eObjeto(valor) || typeof valor.nome !== 'string' || !Array.isArray(valor.valores)) return null;
  const valores: number[] = [];
  for (const v of valor.valores as unknown[]) {
    if (typeof v !== 'number' || !Number.isFinite(v)) return null;
    valores.push(v);
  }
  while (valores.length < quantos) valores.push(0);
  return { nome: valor.nome, valores: valores.slice(0, quantos) };
}

export function lerGrafico(texto: string): EspecDeGrafico | null {
  const bruto = lerJson(texto);
  if (!eObjeto(bruto)) return null;
  const { tipo, titulo, rotulos, series } = bruto;
  if (tipo !== 'barra' && tipo !== 'linha' && tipo !== 'pizza') return null;
  if (!Array.isArray(rotulos) || !Array.isArray(series)) return null;
  if (series.length < 1 || series.length > MAXIMO_DE_SERIES || rotulos.length > MAXIMO_DE_ROTULOS) return null;
  if (!rotulos.every((r): r is string => typeof r === 'string')) return null;
  const lidas: SerieDoGrafico[] = [];
  for (const serie of series as unknown[]) {
    const lida = lerSerie(serie, rotulos.length);
    if (!lida) return null;
    lidas.push(lida);
  }
  return { tipo, titulo: typeof titulo === 'string' ? titulo : '', rotulos: [...rotulos], series: lidas };
}
