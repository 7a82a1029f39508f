// The conversation with one assistant: header with its account state, the reach of what the window
// shows, the turns, the undo of its writes and the composer. All state comes in from Workspace.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { LARGURA_DO_CHAT } from '../../../dados/larguraDoChat';
import type { DatabaseRef, SituacaoDoAssistente } from '../../../repository/contrato';
import { AvisoDeErro } from '../../errors/AvisoDeErro';
import { Button } from '../../primitives/Button';
import { Chip } from '../../primitives/Chip';
import { Resizer } from '../../primitives/Resizer';
import { Compositor } from './Compositor';
import { Pensando } from './Pensando';
import { TurnoNaTela } from './TurnoNaTela';
import { bancosDasRespostas, bancosEscritos, estadoDaConta, pertoDoFim, type Turno } from './turnos';
import './assistente.css';

export interface AssistantPanelProps {
  assistant: SituacaoDoAssistente;
  width: number;
  // The widest the column may be in this window (the setting's maximum when not given).
  maxWidth?: number;
  onWidthChange: (largura: number) => void;
  turns: readonly Turno[];
  draft: string;
  onDraftChange: (texto: string) => void;
  onAsk: () => void;
  onCancel: () => void;
  onNewChat: () => void;
  onConnect: () => void;
  connecting: boolean;
  // The SQL of an answer, with the database of that answer when its tool calls named exactly one.
  onOpenInTab: (sql: string, ref: DatabaseRef | null) => void;
  // Whether the undo is offered for a database the assistant wrote to: only while that database,
  // of that device, is among those the window scanned.
  canUndo: (ref: DatabaseRef) => boolean;
  onUndo: (ref: DatabaseRef) => void;
  loading: boolean;
  error: unknown;
  databaseCount: number;
  appCount: number;
}

export function AssistantPanel(props: AssistantPanelProps) {
  const { assistant, turns, loading, error } = props;
  const { t } = useTranslation();
  const conversa = useRef<HTMLDivElement>(null);
  const seguir = useRef(true);

  useEffect(() => {
    const caixa = conversa.current;
    if (caixa && seguir.current) caixa.scrollTop = caixa.scrollHeight;
  }, [turns, loading]);

  const conta = estadoDaConta(t, assistant);
  const escritos = bancosEscritos(turns).filter((escrito) => props.canUndo(escrito.ref));
  const bancosDeResposta = bancosDasRespostas(turns);

  return (
    <section className="cvl-card cvl-assistente" aria-label={assistant.nome}>
      <Resizer
        valor={props.width}
        minimo={LARGURA_DO_CHAT.minimo}
        maximo={props.maxWidth ?? LARGURA_DO_CHAT.maximo}
        padrao={LARGURA_DO_CHAT.padrao}
        lado="esquerda"
        rotulo={t('assistant.resize')}
        onMudar={props.onWidthChange}
      />
      <header className="cvl-assistente__cabecalho">
        <div className="cvl-assistente__titulo">
          <h2>{assistant.nome}</h2>
          {conta !== '' && (
            <span className="cvl-assistente__conta" title={t('assistant.accountSource')}>
              {conta}
            </span>
          )}
        </div>
        <Button variant="ghost" onClick={props.onNewChat}>
          {t('assistant.newChat')}
        </Button>
      </header>
      <div className="cvl-assistente__alcance">
        <Chip>{t('assistant.reach', { databases: props.databaseCount, apps: props.appCount })}</Chip>
      </div>
      <div
        ref={conversa}
        className="cvl-assistente__conversa"
        onScroll={(e) => {
          seguir.current = pertoDoFim(e.currentTarget);
        }}
      >
        {error !== null && error !== undefined && <AvisoDeErro erro={error} />}
        {turns.length === 0 && (error === null || error === undefined) && (
          <p className="cvl-assistente__vazio cvl-muted">{t('assistant.empty')}</p>
        )}
        {turns.map((turno) => (
          <TurnoNaTela
            key={turno.id}
            turno={turno}
            onAbrirNaAba={(sql) => props.onOpenInTab(sql, bancosDeResposta.get(turno.id) ?? null)}
          />
        ))}
        {loading && <Pensando />}
        {escritos.length > 0 && (
          <div className="cvl-desfazer">
            <p className="cvl-desfazer__aviso">{t('assistant.undoWarning')}</p>
            {escritos.map(({ chave, banco, ref }) => (
              <Button key={chave} variant="primary" title={banco} onClick={() => props.onUndo(ref)}>
                {t('assistant.undo')}
              </Button>
            ))}
          </div>
        )}
      </div>
      <Compositor
        assistant={assistant}
        draft={props.draft}
        onDraftChange={props.onDraftChange}
        onAsk={props.onAsk}
        onCancel={props.onCancel}
        onConnect={props.onConnect}
        connecting={props.connecting}
        loading={loading}
      />
    </section>
  );
}
