// Building the window's error reports and handing them to the backend's report queue.
import { CvlError, eAbortError } from './CvlError';
import { eDefeito } from './normalizarErro';

export interface OndeDoErro {
  camada?: string;
  classe: string;
  metodo: string;
  fatal?: boolean;
  pilhaDeComponentes?: string;
}

// The eight fields the window fills; the backend adds id, time, version and system.
export interface RelatoDaJanela {
  camada: string;
  classe: string;
  metodo: string;
  motivo: string;
  codigo: string | null;
  local: string | null;
  pilha: string[];
  fatal: boolean;
}

export interface DestinoDeRelatos {
  reportError(relato: RelatoDaJanela): Promise<void>;
}

export interface Quadro {
  funcao: string;
  local: string;
}

export function linhas(texto: string): string[] {
  return texto
    .split('\n')
    .map((linha) => linha.trim())
    .filter((linha) => linha !== '');
}

const QUADRO_V8 = /^at (?:async )?([^\s(]+) \((.+)\)$/;
const QUADRO_GECKO = /^([^@\s]+)@(.+)$/;

function quadroDe(linha: string): Quadro | null {
  const casado = QUADRO_V8.exec(linha) ?? QUADRO_GECKO.exec(linha);
  return casado ? { funcao: casado[1]!, local: casado[2]! } : null;
}

export function primeiroQuadro(quadros: readonly string[]): Quadro | null {
  for (const linha of quadros) {
    const quadro = quadroDe(linha);
    if (quadro) return quadro;
  }
  return null;
}

export function componenteDe(linha: string): string {
  const quadro = quadroDe(linha);
  if (quadro) return quadro.funcao;
  const semAt = linha.startsWith('at ') ? linha.slice(3) : linha;
  return semAt.split(/[\s@(]/, 1)[0] ?? '';
}

export function montarRelato(erro: unknown, onde: OndeDoErro): RelatoDaJanela {
  const componentes = linhas(onde.pilhaDeComponentes ?? '');
  const fatal = onde.fatal ?? false;
  if (erro instanceof CvlError) {
    const detalhe = erro.details.message ?? erro.details.original;
    const texto = detalhe === undefined || detalhe === null ? '' : String(detalhe);
    const motivo = texto !== '' ? `${erro.code}: ${texto}` : erro.code;
    if (erro.origem) {
      return {
        camada: 'nucleo',
        classe: '',
        metodo: `linha ${erro.origem.slice(erro.origem.lastIndexOf(':') + 1)}`,
        motivo,
        codigo: erro.code,
        local: erro.origem,
        pilha: [`chamado por ${onde.classe}.${onde.metodo}`, ...componentes],
        fatal,
      };
    }
    return {
      camada: onde.camada ?? 'ponte',
      classe: onde.classe,
      metodo: onde.metodo,
      motivo,
      codigo: erro.code,
      local: null,
      pilha: componentes,
      fatal,
    };
  }
  let motivo = String(erro);
  let quadros: string[] = [];
  if (erro instanceof Error) {
    motivo = `${erro.name}: ${erro.message}`;
    quadros = linhas(erro.stack ?? '').filter((linha) => linha !== motivo);
  }
  const primeiro = primeiroQuadro(quadros);
  return {
    camada: onde.camada ?? 'interface',
    classe: componentes.length > 0 ? componenteDe(componentes[0]!) : onde.classe,
    metodo: primeiro?.funcao ?? onde.metodo,
    motivo,
    codigo: null,
    local: primeiro?.local ?? null,
    pilha: [...quadros, ...componentes],
    fatal,
  };
}

// Never throws and never waits: a failure to report must not become a failure of the screen.
export function relatar(destino: DestinoDeRelatos, erro: unknown, onde: OndeDoErro): void {
  if (eAbortError(erro)) return;
  if (!onde.fatal && !eDefeito(erro)) return;
  let relato: RelatoDaJanela;
  try {
    relato = montarRelato(erro, onde);
  } catch (falha) {
    console.warn('relato de erro nao montado', erro, falha);
    return;
  }
  destino.reportError(relato).catch(() => undefined);
}
