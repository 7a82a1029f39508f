// The repository inside the desktop shell: each operation calls one backend command of the
// command map and checks its answer against the command's rule before handing it on.
import { z } from 'zod';
import { CvlError, abortError, eAbortError } from '../erros/CvlError';
import { normalizarErro } from '../erros/normalizarErro';
import type { RelatoDaJanela } from '../erros/relato';
import { ponteDoShell, type Canal, type CriarCanal, type Invoke } from '../ponte/ponte';
import { comCancelamento } from './cancelamento';
import { CANAIS, COMANDOS, type ArgumentosDe, type NomeDoComando, type RespostaDe } from './comandos';
import {
  databaseRule,
  type Cell,
  type ContextoDaTela,
  type Database,
  type DatabaseRef,
  type EtapaDeVarredura,
  type EventoDoAssistente,
  type Table,
} from './contrato';
import { nomeDoArquivo, referenciaLocal, type Pagina, type PaginaDeTabela, type Repository } from './Repository';

function falha(erro: unknown): unknown {
  return eAbortError(erro) ? erro : normalizarErro(erro);
}

function semShell(): never {
  throw new CvlError('internal', { message: 'ponte do shell ausente' });
}

const invokeDoShell: Invoke = (cmd, args) => (ponteDoShell() ?? semShell()).invoke(cmd, args);
const canalDoShell: CriarCanal = () => (ponteDoShell() ?? semShell()).criarCanal();

function ouvir<N extends keyof typeof CANAIS>(
  canal: Canal,
  nome: N,
  aviso: string,
  destino?: (mensagem: z.infer<(typeof CANAIS)[N]>) => void,
): void {
  canal.onmessage = (mensagem: unknown) => {
    const checada = CANAIS[nome].safeParse(mensagem);
    if (!checada.success) {
      console.warn(aviso, z.prettifyError(checada.error));
      return;
    }
    destino?.(checada.data as z.infer<(typeof CANAIS)[N]>);
  };
}

export class BackendRepository implements Repository {
  readonly invoke: Invoke;
  readonly criarCanal: CriarCanal;

  constructor(invoke: Invoke = invokeDoShell, criarCanal: CriarCanal = canalDoShell) {
    this.invoke = invoke;
    this.criarCanal = criarCanal;
  }

  async chamar<N extends NomeDoComando>(nome: N, args: ArgumentosDe<N>): Promise<RespostaDe<N>> {
    try {
      const resposta = await this.invoke(nome, args as Record<string, unknown>);
      return COMANDOS[nome].resposta.parse(resposta) as RespostaDe<N>;
    } catch (erro) {
      throw falha(erro);
    }
  }

  montar(ref: DatabaseRef, tables: Table[]): Database {
    try {
      return databaseRule.parse({ ref, name: nomeDoArquivo(ref.path), tables });
    } catch (erro) {
      throw normalizarErro(erro);
    }
  }

  listDevices() {
    return this.chamar('listar_aparelhos', {});
  }

  scanDevice(deviceId: string, onProgress?: (etapa: EtapaDeVarredura) => void, signal?: AbortSignal) {
    return comCancelamento(() => {
      const progresso = this.criarCanal();
      ouvir(progresso, 'progresso', '[cvl] etapa de progresso fora do contrato, ignorada:', onProgress);
      return this.chamar('varrer_aparelho', { deviceId, progresso });
    }, signal);
  }

  async openDatabase(ref: DatabaseRef) {
    const tabelas = await this.chamar('abrir_banco', { referencia: ref });
    return this.montar(ref, tabelas);
  }

  pickFile() {
    return this.chamar('escolher_arquivo', {});
  }

  async openFile(path: string) {
    const tabelas = await this.chamar('abrir_arquivo', { caminho: path });
    return this.montar(referenciaLocal(path), tabelas);
  }

  async updateCell(ref: DatabaseRef, table: string, rowId: number, column: string, value: Cell, anterior?: Cell) {
    // JSON carries a number past 2^53 rounded, which would write another row.
    if (!Number.isSafeInteger(rowId)) {
      throw new CvlError('invalid_argument', { message: 'rowid fora do intervalo seguro', rowId: String(rowId) });
    }
    await this.chamar('escrever_celula', {
      referencia: ref,
      tabela: table,
      rowId,
      coluna: column,
      valor: value,
      ...(anterior === undefined ? {} : { valorAnterior: anterior }),
    });
  }

  runSql(ref: DatabaseRef, sql: string, page: Pagina, signal?: AbortSignal) {
    return comCancelamento(
      () => this.chamar('executar_consulta', { referencia: ref, sql, offset: page.offset, limit: page.limit }),
      signal,
    );
  }

  runTableQuery(ref: DatabaseRef, table: string, page: PaginaDeTabela, signal?: AbortSignal) {
    return comCancelamento(
      () =>
        this.chamar('consultar_tabela', {
          referencia: ref,
          tabela: table,
          offset: page.offset,
          limit: page.limit,
          orderBy: page.orderBy ?? null,
        }),
      signal,
    );
  }

  listAssistants() {
    return this.chamar('listar_assistentes', {});
  }

  connectAssistant(id: string) {
    return this.chamar('conectar_assistente', { id });
  }

  ask(id: string, question: string, onEvent?: (evento: EventoDoAssistente) => void, signal?: AbortSignal) {
    if (signal?.aborted) return Promise.reject(abortError());
    const eventos = this.criarCanal();
    ouvir(eventos, 'eventos', '[cvl] evento do assistente fora do contrato, ignorado:', onEvent);
    const cancelarNoBackend = () => {
      this.chamar('cancelar_pergunta', { id }).catch(() => undefined);
    };
    return comCancelamento(
      () => this.chamar('perguntar', { id, pergunta: question, eventos }),
      signal,
      cancelarNoBackend,
    );
  }

  undoAgentWrites(ref: DatabaseRef) {
    return this.chamar('desfazer_escritas_do_agente', { referencia: ref });
  }

  setScreenContext(contexto: ContextoDaTela) {
    return this.chamar('atualizar_contexto', {
      banco: contexto.ref,
      tabela: contexto.table,
      sqlEmFoco: contexto.sql,
    });
  }

  setVisibleDatabases(refs: DatabaseRef[]) {
    return this.chamar('atualizar_bancos_visiveis', { bancos: refs });
  }

  checkUpdate() {
    return this.chamar('procurar_atualizacao', {});
  }

  installUpdate() {
    return this.chamar('instalar_atualizacao', {});
  }

  async reportError(relato: RelatoDaJanela) {
    try {
      await this.chamar('registrar_erro', { relato });
    } catch (erro) {
      console.warn('relato de erro nao gravado', erro, relato);
    }
  }
}
