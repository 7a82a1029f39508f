// The window's one screen. It owns the screen state, calls the data hooks and hands plain values
// and callbacks to the bars and panels.
import { useCallback, useLayoutEffect, useMemo, useReducer, useRef, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { AvisoDeAtualizacao } from '../components/bars/AvisoDeAtualizacao';
import { ContextBar } from '../components/bars/ContextBar';
import { FileBar } from '../components/bars/FileBar';
import { TopBar } from '../components/bars/TopBar';
import { Regiao } from '../components/errors/Regiao';
import { AssistantPanel } from '../components/panels/assistant/AssistantPanel';
import { AssistantRail } from '../components/panels/assistant/AssistantRail';
import { Sidebar } from '../components/panels/sidebar/Sidebar';
import { QueryPanel } from '../components/panels/query/QueryPanel';
import { MainPanel } from '../components/panels/table/MainPanel';
import { useAnteciparPagina, useAnteciparPrimeiraPagina } from '../hooks/useAnteciparPagina';
import { useAtualizacao } from '../hooks/useAtualizacao';
import { useBancosVisiveis } from '../hooks/useBancosVisiveis';
import { useContextoDaTela } from '../hooks/useContextoDaTela';
import { useEditCell } from '../hooks/useEditCell';
import { useInstalarAtualizacao } from '../hooks/useInstalarAtualizacao';
import { useOpenFile } from '../hooks/useOpenFile';
import { useScan } from '../hooks/useScan';
import { useSqlQuery } from '../hooks/useSqlQuery';
import { useTablePage } from '../hooks/useTablePage';
import type { AplicativoVarrido, Cell, Database, Device } from '../repository/contrato';
import { eLeitura } from '../repository/instrucao';
import { chaveDoBanco, chaveNoAparelho, eArquivoLocal } from '../repository/Repository';
import {
  caminhoDaSandbox,
  chaveDaTabela,
  descritoresDasAbas,
  opcoesDosBancos,
  paginaDaTela,
  reduzir,
  TELA_INICIAL,
  type Acao,
  type Fonte,
} from './tela';
import { useAbrirConsulta } from './useAbrirConsulta';
import { useAparelhoEscolhido } from './useAparelhoEscolhido';
import { useBancoPendente } from './useBancoPendente';
import { useConversas } from './useConversas';
import { useEspacoLivre } from './useEspacoLivre';
import { usePrimeiraTabela } from './usePrimeiraTabela';

const SEM_LINHAS: never[] = [];

function rotuloDoAparelho(aparelho: Device): string {
  return `${aparelho.brand} ${aparelho.model}`;
}

export function Workspace() {
  const { t } = useTranslation();
  const [tela, despachar] = useReducer(reduzir, TELA_INICIAL);
  const modoAparelho = tela.source === 'device';

  const { aparelhos, aparelho } = useAparelhoEscolhido(tela, despachar);
  const lista = aparelhos.data;
  const varredura = useScan(modoAparelho && tela.deviceId ? tela.deviceId : undefined);
  const atualizacao = useAtualizacao();
  const instalar = useInstalarAtualizacao();
  const abrirArquivo = useOpenFile();

  const varridos: AplicativoVarrido[] = useMemo(
    () => (modoAparelho ? (varredura.data ?? []) : []),
    [modoAparelho, varredura.data],
  );
  const visiveis: AplicativoVarrido[] = useMemo(() => {
    if (modoAparelho) return tela.filtro ? varridos.filter((a) => a.packageId === tela.filtro) : varridos;
    const primeiro = tela.arquivos[0];
    if (!primeiro) return [];
    return [{ packageId: primeiro.ref.packageId, databases: tela.arquivos.map((a) => ({ ref: a.ref, name: a.name })) }];
  }, [modoAparelho, tela.filtro, tela.arquivos, varridos]);
  const referencias = useMemo(() => visiveis.flatMap((a) => a.databases.map((b) => b.ref)), [visiveis]);
  const bancosVisiveis = useMemo(() => visiveis.flatMap((a) => a.databases), [visiveis]);

  const primeiraRef = modoAparelho ? visiveis[0]?.databases[0]?.ref : undefined;
  const primeiroBanco = usePrimeiraTabela(primeiraRef, tela.autoAberto, despachar);
  const primeiro = primeiroBanco.data;
  const bancoPendente = useBancoPendente(tela.pendente, despachar);

  const ativa = tela.abas.find((a) => a.id === tela.ativa);
  const abaDeTabela = ativa?.kind === 'table' ? ativa : undefined;
  const abaDeConsulta = ativa?.kind === 'query' ? ativa : undefined;
  const ultimoArquivo = tela.arquivos.at(-1);
  const bancoParaConsultas = ativa?.database ?? primeiro ?? ultimoArquivo;

  const pedidoDaPagina = paginaDaTela(tela);
  const pagina = useTablePage(pedidoDaPagina.ref, pedidoDaPagina.table, pedidoDaPagina.page, tela.vivo);
  // A sort or a page size asks the backend for its page in the click itself, before the window draws
  // the change.
  const anteciparPagina = useAnteciparPagina();
  const mudarPagina = (acao: Acao) => {
    const proxima = paginaDaTela(reduzir(tela, acao));
    if (proxima.ref && proxima.table) anteciparPagina(proxima.ref, proxima.table, proxima.page, tela.vivo);
    despachar(acao);
  };
  const consulta = useSqlQuery(abaDeConsulta?.database.ref, abaDeConsulta?.pedido, { offset: 0, limit: tela.tamanho });
  const edicao = useEditCell(abaDeTabela?.database.ref, abaDeTabela?.table);

  useBancosVisiveis(referencias);
  useContextoDaTela({
    ref: ativa?.database.ref ?? null,
    table: abaDeTabela?.table ?? null,
    sql: abaDeConsulta?.sql ?? null,
  });

  const { novaConsulta, abrirSqlNaAba } = useAbrirConsulta({ bancosVisiveis, bancoParaConsultas, despachar });
  const [corpo, espacoLivre, medirDeNovo] = useEspacoLivre();
  const conversas = useConversas({ visiveis, varridos, abrirSqlNaAba, espacoLivre });
  const colunaAberta = conversas.painel !== null;
  const assistentes = conversas.trilho.assistants.length;
  // At mount the resize observer gives the first figure; each later change is measured before its
  // frame is painted, so an opened column is never drawn wider than what fits.
  const montado = useRef(false);
  useLayoutEffect(() => {
    if (montado.current) medirDeNovo();
    montado.current = true;
  }, [medirDeNovo, colunaAberta, assistentes]);

  const editar = edicao.mutate;
  const aoEditar = useCallback(
    (rowId: number, column: string, value: Cell, anterior: Cell) => editar({ rowId, column, value, anterior }),
    [editar],
  );

  // The first page of the opened file is asked for with its table list, not after the window drew its tab.
  const anteciparPrimeiraPagina = useAnteciparPrimeiraPagina();
  const escolherArquivo = () => {
    const aoChegar = (banco: Database) => {
      const primeira = paginaDaTela(reduzir(tela, { tipo: 'arquivo', database: banco }));
      if (primeira.ref && primeira.table) anteciparPrimeiraPagina(primeira.ref, primeira.table, primeira.page);
    };
    abrirArquivo.mutate(aoChegar, {
      onSuccess: (banco) => {
        if (banco) despachar({ tipo: 'arquivo', database: banco });
      },
    });
  };
  const trocarBancoDaConsulta = (valor: string) => {
    const banco = bancosVisiveis.find((b) => chaveDoBanco(b.ref) === valor);
    if (banco) despachar({ tipo: 'pendente', ref: banco.ref });
  };

  const rodando = abaDeConsulta ? consulta.isFetching : abaDeTabela ? pagina.isFetching : false;
  const abas = descritoresDasAbas(tela.abas, (numero) => t('query.tab', { index: numero }), tela.ativa, rodando);
  const abasDoPainel = {
    tabs: abas,
    activeTab: tela.ativa,
    // A failed edit's error belongs to the tab it was made in.
    onSelectTab: (id: string) => {
      if (id !== tela.ativa) edicao.reset();
      despachar({ tipo: 'ativar', id });
    },
    onCloseTab: (id: string) => {
      if (id === tela.ativa) edicao.reset();
      despachar({ tipo: 'fechar', id });
    },
    onNewQuery: () => novaConsulta(),
    canQuery: bancoParaConsultas !== undefined,
  };

  // In device mode with no device, the device list's own failure (adb missing, say) is what to show.
  const erroDosAparelhos = modoAparelho && !tela.deviceId ? aparelhos.error : null;
  const erroDaFonte = modoAparelho ? (erroDosAparelhos ?? varredura.error ?? primeiroBanco.error) : abrirArquivo.error;
  const versao = atualizacao.data?.version;
  const dadosDaPagina = pagina.data;

  return (
    <div className="cvl-workspace">
      <TopBar
        source={tela.source}
        onSourceChange={(source: Fonte) => despachar({ tipo: 'fonte', source })}
        deviceLabel={aparelho ? rotuloDoAparelho(aparelho) : null}
        deviceError={erroDosAparelhos}
        fileLabel={!modoAparelho ? (ativa?.database.name ?? null) : null}
      />
      {versao && versao !== tela.adiada && (
        <AvisoDeAtualizacao
          version={versao}
          onInstall={() => instalar.mutate()}
          installing={instalar.isPending}
          error={instalar.error}
          onLater={() => despachar({ tipo: 'adiar', versao })}
        />
      )}
      {modoAparelho ? (
        <ContextBar
          devices={(lista ?? []).map((a) => ({ value: a.id, label: rotuloDoAparelho(a) }))}
          deviceId={tela.deviceId}
          onDeviceChange={(deviceId) => despachar({ tipo: 'aparelho', deviceId })}
          packages={varridos.map((a) => ({ value: a.packageId, label: a.packageId }))}
          packageId={tela.filtro}
          onPackageChange={(filtro) => despachar({ tipo: 'pacote', filtro })}
          onRescan={() => void varredura.refetch()}
          rescanning={varredura.atualizando}
          databaseCount={referencias.length}
          sandboxPath={caminhoDaSandbox(aparelho?.platform === 'ios', tela.filtro)}
        />
      ) : (
        <FileBar
          path={ativa?.database.ref.path ?? ultimoArquivo?.ref.path ?? null}
          opening={abrirArquivo.isPending}
          onOpen={escolherArquivo}
        />
      )}
      <div
        ref={corpo}
        className={`cvl-body has-rail${conversas.painel ? ' has-chat' : ''}`}
        style={{ '--largura-chat': `${conversas.largura}px` } as CSSProperties}
      >
        <Regiao nome="Sidebar">
          <Sidebar
            apps={visiveis}
            scanning={modoAparelho && varredura.varrendo}
            atualizando={varredura.atualizando}
            selected={
              abaDeTabela
                ? { key: chaveDaTabela(abaDeTabela.database.ref, abaDeTabela.table), table: abaDeTabela.table }
                : null
            }
            onSelectTable={(database, table) => despachar({ tipo: 'abrir', database, table })}
            onRefresh={modoAparelho ? () => void varredura.refetch() : undefined}
            groupLabel={modoAparelho ? null : t('source.file')}
            emptyHint={modoAparelho ? null : t('file.empty')}
          />
        </Regiao>
        {abaDeConsulta ? (
          <Regiao nome="QueryPanel">
            <QueryPanel
              {...abasDoPainel}
              label={t('query.tab', { index: abaDeConsulta.numero })}
              database={abaDeConsulta.database}
              databaseOptions={opcoesDosBancos(visiveis)}
              selectedOption={chaveDoBanco(abaDeConsulta.database.ref)}
              onDatabaseChange={trocarBancoDaConsulta}
              // Waiting for the table list of the tab's own database is no switch: Run runs at once.
              switching={
                tela.pendente !== null &&
                bancoPendente.isLoading &&
                chaveNoAparelho(tela.pendente) !== chaveNoAparelho(abaDeConsulta.database.ref)
              }
              sql={abaDeConsulta.sql}
              onSqlChange={(sql) => despachar({ tipo: 'escrever', id: abaDeConsulta.id, sql })}
              onRun={() => despachar({ tipo: 'executar', id: abaDeConsulta.id })}
              executed={abaDeConsulta.pedido !== undefined}
              write={abaDeConsulta.pedido !== undefined && !eLeitura(abaDeConsulta.pedido.sql)}
              execucao={abaDeConsulta.pedido?.execucao ?? 0}
              columns={consulta.data?.columns ?? SEM_LINHAS}
              rows={consulta.data?.rows ?? SEM_LINHAS}
              total={consulta.data?.total ?? 0}
              elapsedMs={consulta.data?.elapsedMs ?? 0}
              pageSize={tela.tamanho}
              onPageSizeChange={(tamanho) => despachar({ tipo: 'tamanho', tamanho })}
              loading={consulta.isFetching}
              error={consulta.error}
            />
          </Regiao>
        ) : (
          <Regiao nome="MainPanel">
            <MainPanel
              {...abasDoPainel}
              tableName={abaDeTabela?.table ?? null}
              columns={dadosDaPagina?.columns ?? SEM_LINHAS}
              rows={dadosDaPagina?.rows ?? SEM_LINHAS}
              rowIds={dadosDaPagina?.rowIds ?? SEM_LINHAS}
              total={dadosDaPagina?.total ?? 0}
              elapsedMs={dadosDaPagina?.elapsedMs ?? 0}
              offset={0}
              pageSize={tela.tamanho}
              onPageSizeChange={(tamanho) => mudarPagina({ tipo: 'tamanho', tamanho })}
              onEditCell={abaDeTabela ? aoEditar : undefined}
              live={tela.vivo}
              onLiveChange={(vivo) => despachar({ tipo: 'vivo', vivo })}
              loading={pagina.isLoading}
              scanning={modoAparelho && varredura.varrendo}
              progress={varredura.progresso}
              error={erroDaFonte ?? pagina.error}
              editError={edicao.error}
              sort={abaDeTabela?.sort ?? null}
              onSort={(column) => mudarPagina({ tipo: 'ordenar', column })}
              emptyHint={modoAparelho ? null : t('file.empty')}
              onReload={() => void pagina.refetch()}
              reloading={pagina.isFetching && dadosDaPagina !== undefined}
              loadingPage={pagina.isPlaceholderData}
              localFile={abaDeTabela ? eArquivoLocal(abaDeTabela.database.ref) : false}
            />
          </Regiao>
        )}
        {conversas.painel && (
          <Regiao nome="AssistantPanel">
            <AssistantPanel {...conversas.painel} />
          </Regiao>
        )}
        <AssistantRail {...conversas.trilho} />
      </div>
    </div>
  );
}
