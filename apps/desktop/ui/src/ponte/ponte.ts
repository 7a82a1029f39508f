/*
 * The page side of the command bridge to the desktop shell.
 *
 * Calls: the page posts {id, cmd, args} to the script message handler "cvl"
 * (window.webkit.messageHandlers.cvl.postMessage). `id` is a positive integer, unique per page
 * load. A channel argument is posted as {"__cvl_canal": N}, N a positive integer unique per
 * page load.
 *
 * Deliveries: the shell calls one page function, always with plain arguments and never by
 * splicing data into script text:
 *
 *   window.__cvl_entregar(tipo, dados)
 *
 *   tipo "resposta": dados = {id, ok: <answer>} or {id, err: <error record or text>}
 *   tipo "canal":    dados = {canal: N, indice: I, msg: <message>}
 *
 * `dados` is either that JSON value itself or its JSON text (a string), whichever the shell finds
 * easier to pass. Channel messages carry their send index I (0, 1, 2, ... per channel); one that
 * arrives early is held until those before it have been handed over. A channel lives until its
 * call is answered: then whatever is still held is handed over in index order and the channel is
 * released, so later messages for it are dropped.
 */

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export interface Canal<T = unknown> {
  onmessage: ((mensagem: T) => void) | null;
}

export type CriarCanal = () => Canal;

export type PostMessage = (mensagem: { id: number; cmd: string; args: Record<string, unknown> }) => void;

export type TipoDeEntrega = 'resposta' | 'canal';

export interface Ponte {
  invoke: Invoke;
  criarCanal: CriarCanal;
  entregar(tipo: TipoDeEntrega, dados: unknown): void;
}

const MARCA_DE_CANAL = '__cvl_canal';

class CanalDaPonte implements Canal {
  onmessage: ((mensagem: unknown) => void) | null = null;
  proximo = 0;
  readonly retidas = new Map<number, unknown>();
  constructor(readonly numero: number) {}

  receber(indice: number, mensagem: unknown): void {
    if (indice < this.proximo || this.retidas.has(indice)) return;
    this.retidas.set(indice, mensagem);
    while (this.retidas.has(this.proximo)) {
      const pronta = this.retidas.get(this.proximo);
      this.retidas.delete(this.proximo);
      this.proximo += 1;
      this.entregar(pronta);
    }
  }

  esvaziar(): void {
    const indices = [...this.retidas.keys()].sort((a, b) => a - b);
    for (const indice of indices) this.entregar(this.retidas.get(indice));
    this.retidas.clear();
  }

  private entregar(mensagem: unknown): void {
    try {
      this.onmessage?.(mensagem);
    } catch (erro) {
      // A failing handler must not stop the messages after it nor the call's answer.
      console.error('[cvl] falha ao tratar mensagem de canal', erro);
    }
  }
}

interface Pendente {
  resolve(valor: unknown): void;
  reject(erro: unknown): void;
  canais: CanalDaPonte[];
}

function comoObjeto(dados: unknown): Record<string, unknown> | null {
  let valor = dados;
  if (typeof valor === 'string') {
    try {
      valor = JSON.parse(valor) as unknown;
    } catch {
      return null;
    }
  }
  return typeof valor === 'object' && valor !== null && !Array.isArray(valor)
    ? (valor as Record<string, unknown>)
    : null;
}

export function criarPonte(postMessage: PostMessage): Ponte {
  let ultimaChamada = 0;
  let ultimoCanal = 0;
  const pendentes = new Map<number, Pendente>();
  const canais = new Map<number, CanalDaPonte>();

  function trocarCanais(valor: unknown, achados: CanalDaPonte[]): unknown {
    if (valor instanceof CanalDaPonte) {
      achados.push(valor);
      return { [MARCA_DE_CANAL]: valor.numero };
    }
    if (Array.isArray(valor)) return valor.map((item) => trocarCanais(item, achados));
    if (typeof valor === 'object' && valor !== null && Object.getPrototypeOf(valor) === Object.prototype) {
      const copia: Record<string, unknown> = {};
      for (const [chave, item] of Object.entries(valor)) copia[chave] = trocarCanais(item, achados);
      return copia;
    }
    return valor;
  }

  const invoke: Invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      ultimaChamada += 1;
      const id = ultimaChamada;
      const achados: CanalDaPonte[] = [];
      const argumentos = trocarCanais(args, achados) as Record<string, unknown>;
      for (const canal of achados) canais.set(canal.numero, canal);
      pendentes.set(id, { resolve, reject, canais: achados });
      try {
        postMessage({ id, cmd, args: argumentos });
      } catch (erro) {
        pendentes.delete(id);
        for (const canal of achados) canais.delete(canal.numero);
        reject(erro instanceof Error ? erro.message : String(erro));
      }
    });

  const criarCanal: CriarCanal = () => {
    ultimoCanal += 1;
    return new CanalDaPonte(ultimoCanal);
  };

  function responder(dados: Record<string, unknown>): void {
    const id = dados.id;
    const pendente = typeof id === 'number' ? pendentes.get(id) : undefined;
    if (!pendente) {
      console.warn('[cvl] resposta para chamada desconhecida, ignorada:', id);
      return;
    }
    pendentes.delete(id as number);
    for (const canal of pendente.canais) {
      canal.esvaziar();
      canais.delete(canal.numero);
    }
    if ('err' in dados) pendente.reject(dados.err);
    else pendente.resolve(dados.ok);
  }

  function mensagemDeCanal(dados: Record<string, unknown>): void {
    const { canal: numero, indice } = dados;
    const canal = typeof numero === 'number' ? canais.get(numero) : undefined;
    if (!canal || typeof indice !== 'number' || !Number.isInteger(indice) || indice < 0) {
      console.warn('[cvl] mensagem de canal desconhecido ou sem indice, ignorada:', numero, indice);
      return;
    }
    canal.receber(indice, dados.msg);
  }

  function entregar(tipo: TipoDeEntrega, bruto: unknown): void {
    const dados = comoObjeto(bruto);
    if (!dados) {
      console.warn('[cvl] entrega sem objeto, ignorada:', tipo);
      return;
    }
    if (tipo === 'resposta') responder(dados);
    else if (tipo === 'canal') mensagemDeCanal(dados);
    else console.warn('[cvl] tipo de entrega desconhecido, ignorado:', tipo);
  }

  return { invoke, criarCanal, entregar };
}

interface ManipuladorDoShell {
  postMessage(mensagem: unknown): void;
}

interface JanelaDoShell {
  webkit?: { messageHandlers?: { cvl?: ManipuladorDoShell } };
  __cvl_entregar?: (tipo: TipoDeEntrega, dados: unknown) => void;
}

function manipuladorDoShell(janela: Window): ManipuladorDoShell | null {
  const manipulador = (janela as unknown as JanelaDoShell).webkit?.messageHandlers?.cvl;
  return manipulador && typeof manipulador.postMessage === 'function' ? manipulador : null;
}

export function dentroDoShell(janela: Window = window): boolean {
  return manipuladorDoShell(janela) !== null;
}

let ponteDaJanela: Ponte | null = null;

// The bridge of this page load, installed on first use; null outside the shell.
export function ponteDoShell(janela: Window = window): Ponte | null {
  if (ponteDaJanela) return ponteDaJanela;
  const manipulador = manipuladorDoShell(janela);
  if (!manipulador) return null;
  const ponte = criarPonte((mensagem) => manipulador.postMessage(mensagem));
  (janela as unknown as JanelaDoShell).__cvl_entregar = (tipo, dados) => ponte.entregar(tipo, dados);
  ponteDaJanela = ponte;
  return ponte;
}
