// The repository inside the desktop shell: each operation calls one backend command and checks
// its answer against the contract before handing it on.
import { z } from 'zod';
import { CvlError, abortError, eAbortError } from '../erros/CvlError';
import { normalizarErro } from '../erros/normalizarErro';
import type { RelatoDaJanela } from '../erros/relato';
import { ponteDoShell, type Canal, type CriarCanal, type Invoke } from '../ponte/ponte';
import { comCancelamento } from './cancelamento';
import {
  aplicativoVarridoRule,
  databaseRule,
  deviceRule,
  etapaDeVarreduraRule,
  eventoDoAssistenteRule,
  ofertaDeAtualizacaoRule,
  pageRule,
  situacaoDoAssistenteRule,
  tableRule,
  type Cell,
  type ContextoDaTela,
  type Database,
  type DatabaseRef,
  type EtapaDeVarredura,
  type EventoDoAssistente,
  type Table,
} from './contrato';
import { nomeDoArquivo, referenciaLocal, type Pagina, type PaginaDeTabela, type Repository } from './Repository';

const tabelasRule = z.array(tableRule);
const arquivoEscolhidoRule = z.string().min(1).nullable();

function falha(erro: unknown): unknown {
  return eAbortError(erro) ? erro : normalizarErro(erro);
}

function semShell(): never {
  throw new CvlError('internal', { message: 'ponte do shell ausente' });
}

const invokeDoShell: Invoke = (cmd, args) => (ponteDoShell() ?? semShell()).invoke(cmd, args);
const canalDoShell: CriarCanal = () => (ponteDoShell() ?? semShell()).criarCanal();

function ouvir<T>(canal: Canal, regra: z.ZodType<T>, aviso: string, destino?: (mensagem: T) => void): void {
  canal.onmessage = (mensagem: unknown) => {
    const checada = regra.safeParse(mensagem);
    if (!checada.success) {
      console.warn(aviso, z.prettifyError(checada.error));
      return;
    }
    destino?.(checada.data);
  };
}

export class BackendRepository implements Repository {
  readonly invoke: Invoke;
  readonly criarCanal: CriarCanal;

  constructor(invoke: Invoke = invokeDoShell, criarCanal: CriarCanal = canalDoShell) {
    this.invoke = invoke;
    this.criarCanal = criarCanal;
  }

  async chamar<T>(cmd: string, regra: z.ZodType<T>, args: Record<string, unknown> = {}): Promise<T> {
    try {
      return regra.parse(await this.invoke(cmd, args));
    } catch (erro) {
      throw falha(erro);
    }
  }

  private async semResposta(cmd: string, args: Record<string, unknown> = {}): Promise<void> {
    try {
      await this.invoke(cmd, args);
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
    return this.chamar('listar_aparelhos', z.array(deviceRule));
  }

  scanDevice(deviceId: string, onProgress?: (etapa: EtapaDeVarredura) => void, signal?: AbortSignal) {
    return comCancelamento(() => {
      const progresso = this.criarCanal();
      ouvir(progresso, etapaDeVarreduraRule, '[cvl] etapa de progresso fora do contrato, ignorada:', onProgress);
      return this.chamar('varrer_aparelho', z.array(aplicativoVarridoRule), { deviceId, progresso });
    }, signal);
  }

  async openDatabase(ref: DatabaseRef) {
    const tabelas = await this.chamar('abrir_banco', tabelasRule, { referencia: ref });
    return this.montar(ref, tabelas);
  }

  async pickFile() {
    try {
      return arquivoEscolhidoRule.parse((await this.invoke('escolher_arquivo', {})) ?? null);
    } catch (erro) {
      throw falha(erro);
    }
  }

  async openFile(path: string) {
    const tabelas = await this.chamar('abrir_arquivo', tabelasRule, { caminho: path });
    return this.montar(referenciaLocal(path), tabelas);
  }

  async updateCell(ref: DatabaseRef, table: string, rowId: number, column: string, value: Cell) {
    // JSON carries a number past 2^53 rounded, which would write another row.
    if (!Number.isSafeInteger(rowId)) {
      throw new CvlError('invalid_argument', { message: 'rowid fora do intervalo seguro', rowId: String(rowId) });
    }
    await this.semResposta('escrever_celula', { referencia: ref, tabela: table, rowId, coluna: column, valor: value });
  }

  runSql(ref: DatabaseRef, sql: string, page: Pagina, signal?: AbortSignal) {
    return comCancelamento(
      () => this.chamar('executar_consulta', pageRule, { referencia: ref, sql, offset: page.offset, limit: page.limit }),
      signal,
    );
  }

  runTableQuery(ref: DatabaseRef, table: string, page: PaginaDeTabela, signal?: AbortSignal) {
    return comCancelamento(
      () =>
        this.chamar('consultar_tabela', pageRule, {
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
    return this.chamar('listar_assistentes', z.array(situacaoDoAssistenteRule));
  }

  connectAssistant(id: string) {
    return this.semResposta('conectar_assistente', { id });
  }

  ask(id: string, question: string, onEvent?: (evento: EventoDoAssistente) => void, signal?: AbortSignal) {
    if (signal?.aborted) return Promise.reject(abortError());
    const eventos = this.criarCanal();
    ouvir(eventos, eventoDoAssistenteRule, '[cvl] evento do assistente fora do contrato, ignorado:', onEvent);
    const cancelarNoBackend = () => {
      this.invoke('cancelar_pergunta', { id }).catch(() => undefined);
    };
    return comCancelamento(
      () => this.chamar('perguntar', z.string(), { id, pergunta: question, eventos }),
      signal,
      cancelarNoBackend,
    );
  }

  undoAgentWrites(ref: DatabaseRef) {
    return this.semResposta('desfazer_escritas_do_agente', { referencia: ref });
  }

  setScreenContext(contexto: ContextoDaTela) {
    return this.semResposta('atualizar_contexto', {
      banco: contexto.ref,
      tabela: contexto.table,
      sqlEmFoco: contexto.sql,
    });
  }

  setVisibleDatabases(refs: DatabaseRef[]) {
    return this.semResposta('atualizar_bancos_visiveis', { bancos: refs });
  }

  checkUpdate() {
    return this.chamar('procurar_atualizacao', ofertaDeAtualizacaoRule.nullable());
  }

  installUpdate() {
    return this.semResposta('instalar_atualizacao');
  }

  async reportError(relato: RelatoDaJanela) {
    try {
      await this.invoke('registrar_erro', { relato });
    } catch (erro) {
      console.warn('relato de erro nao gravado', erro, relato);
    }
  }
}
