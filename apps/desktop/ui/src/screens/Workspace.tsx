// The window's one screen. It owns the screen state, calls the data hooks and hands plain values
// to the bars and panels.
import { useMemo, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { AvisoDeAtualizacao } from '../components/bars/AvisoDeAtualizacao';
import { AvisoDeErro } from '../components/errors/AvisoDeErro';
import { ContextBar } from '../components/bars/ContextBar';
import { FileBar } from '../components/bars/FileBar';
import { ProgressBar } from '../components/primitives/ProgressBar';
import { Regiao } from '../components/errors/Regiao';
import { TopBar, type Fonte } from '../components/bars/TopBar';
import { AssistantPanel } from '../components/panels/assistant/AssistantPanel';
import { AssistantRail } from '../components/panels/assistant/AssistantRail';
import { useAtualizacao } from '../hooks/useAtualizacao';
import { useBancosVisiveis } from '../hooks/useBancosVisiveis';
import { useContextoDaTela } from '../hooks/useContextoDaTela';
import { useDevices } from '../hooks/useDevices';
import { useInstalarAtualizacao } from '../hooks/useInstalarAtualizacao';
import { useOpenFile } from '../hooks/useOpenFile';
import { useScan } from '../hooks/useScan';
import type { AplicativoVarrido, Database, Device } from '../repository/contrato';
import { useConversas } from './useConversas';

const SEM_CONTEXTO = { ref: null, table: null, sql: null };

function rotuloDoAparelho(aparelho: Device): string {
  return `${aparelho.brand} ${aparelho.model}`;
}

export function caminhoDaSandbox(aparelho: Device | undefined, filtro: string): string {
  const base = aparelho?.platform === 'ios' ? 'appDataContainer' : '/data/data';
  return filtro ? `${base}/${filtro}` : base;
}

export function Workspace() {
  const { t } = useTranslation();
  const [source, setSource] = useState<Fonte>('device');
  const [deviceId, setDeviceId] = useState('');
  const [filtro, setFiltro] = useState('');
  const [adiada, setAdiada] = useState<string | null>(null);
  const [arquivos, setArquivos] = useState<Database[]>([]);
  const modoAparelho = source === 'device';

  const aparelhos = useDevices(modoAparelho);
  const varredura = useScan(modoAparelho && deviceId ? deviceId : undefined);
  const atualizacao = useAtualizacao();
  const instalar = useInstalarAtualizacao();
  const abrirArquivo = useOpenFile();

  const lista = aparelhos.data;
  const escolherAparelho = (id: string) => {
    setDeviceId(id);
    setFiltro('');
  };
  const escolherFonte = (fonte: Fonte) => {
    setSource(fonte);
    setFiltro('');
  };
  // Adjusted while drawing, so no frame shows the stale choice: the first device is taken when
  // none is chosen, and a chosen device that left the list is let go.
  if (modoAparelho && lista && lista.length > 0 && !deviceId) escolherAparelho(lista[0]!.id);
  if (modoAparelho && deviceId && aparelhos.isSuccess && lista && !lista.some((a) => a.id === deviceId)) {
    escolherAparelho('');
  }

  const aparelho = lista?.find((a) => a.id === deviceId);
  const varridos: AplicativoVarrido[] = useMemo(
    () => (modoAparelho ? (varredura.data ?? []) : []),
    [modoAparelho, varredura.data],
  );
  const visiveis: AplicativoVarrido[] = useMemo(() => {
    if (modoAparelho) return filtro ? varridos.filter((a) => a.packageId === filtro) : varridos;
    if (arquivos.length === 0) return [];
    return [
      { packageId: arquivos[0]!.ref.packageId, databases: arquivos.map((a) => ({ ref: a.ref, name: a.name })) },
    ];
  }, [modoAparelho, filtro, varridos, arquivos]);
  const referencias = useMemo(() => visiveis.flatMap((a) => a.databases.map((b) => b.ref)), [visiveis]);
  useBancosVisiveis(referencias);
  useContextoDaTela(SEM_CONTEXTO);
  const conversas = useConversas({ visiveis, varridos, abrirSqlNaAba: () => undefined });

  const escolherArquivo = () => {
    abrirArquivo.mutate(undefined, {
      onSuccess: (banco) => {
        if (banco) setArquivos((abertos) => (abertos.some((a) => a.ref.path === banco.ref.path) ? abertos : [...abertos, banco]));
      },
    });
  };

  const versao = atualizacao.data?.version;
  const ultimoArquivo = arquivos.at(-1);
  const erro = modoAparelho ? varredura.error : abrirArquivo.error;

  return (
    <div className="cvl-workspace">
      <TopBar
        source={source}
        onSourceChange={escolherFonte}
        deviceLabel={modoAparelho && aparelho ? rotuloDoAparelho(aparelho) : null}
        fileLabel={!modoAparelho ? (ultimoArquivo?.name ?? null) : null}
      />
      {versao && versao !== adiada && (
        <AvisoDeAtualizacao
          version={versao}
          onInstall={() => instalar.mutate()}
          installing={instalar.isPending}
          error={instalar.error}
          onLater={() => setAdiada(versao)}
        />
      )}
      {modoAparelho ? (
        <ContextBar
          devices={(lista ?? []).map((a) => ({ value: a.id, label: rotuloDoAparelho(a) }))}
          deviceId={deviceId}
          onDeviceChange={escolherAparelho}
          packages={varridos.map((a) => ({ value: a.packageId, label: a.packageId }))}
          packageId={filtro}
          onPackageChange={setFiltro}
          onRescan={() => void varredura.refetch()}
          rescanning={varredura.atualizando}
          databaseCount={visiveis.reduce((soma, a) => soma + a.databases.length, 0)}
          sandboxPath={caminhoDaSandbox(aparelho, filtro)}
        />
      ) : (
        <FileBar path={ultimoArquivo?.ref.path ?? null} opening={abrirArquivo.isPending} onOpen={escolherArquivo} />
      )}
      <div
        className={`cvl-body has-rail${conversas.painel ? ' has-chat' : ''}`}
        style={{ '--largura-chat': `${conversas.largura}px` } as CSSProperties}
      >
        <Regiao nome="Sidebar">
          <aside className="cvl-card cvl-sidebar" aria-label={t('sidebar.title')}>
            <h2 className="cvl-label">{t('sidebar.title')}</h2>
          </aside>
        </Regiao>
        <Regiao nome="MainPanel">
          <main className="cvl-card cvl-main">
            {modoAparelho && varredura.varrendo ? (
              <div className="cvl-main__center">
                <p>{t('scan.running')}</p>
                <ProgressBar
                  label={t('scan.running')}
                  value={varredura.progresso?.kind === 'package' ? varredura.progresso.index : null}
                  max={varredura.progresso?.kind === 'package' ? varredura.progresso.total : null}
                />
                {varredura.progresso?.kind === 'package' && (
                  <small className="cvl-muted">
                    {t('scan.progress', { index: varredura.progresso.index, total: varredura.progresso.total })}
                  </small>
                )}
              </div>
            ) : erro ? (
              <AvisoDeErro erro={erro} />
            ) : (
              <p className="cvl-main__center cvl-muted">{modoAparelho ? t('empty.noTab') : t('file.empty')}</p>
            )}
          </main>
        </Regiao>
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
