// The workspace's assistant state: which assistant is open, each assistant's turns and draft (kept while
// the window lives, also with its panel closed), the assistant column's width, and the handlers the rail
// and the panel call. Workspace calls it once and hands the results to AssistantRail and AssistantPanel.
import { useCallback, useState } from 'react';
import type { AssistantPanelProps } from '../components/panels/assistant/AssistantPanel';
import { aplicar, comPergunta, type Turno } from '../components/panels/assistant/turnos';
import { guardarLargura, LARGURA_DO_CHAT, larguraGuardada, larguraInicial } from '../hooks/larguraDoChat';
import { useAssistentes } from '../hooks/useAssistentes';
import { useConectar } from '../hooks/useConectar';
import { useDesfazerEscritas } from '../hooks/useDesfazerEscritas';
import { usePerguntar } from '../hooks/usePerguntar';
import type { AplicativoVarrido, SituacaoDoAssistente } from '../repository/contrato';
import { chaveDoBanco } from '../repository/Repository';

const NENHUM: SituacaoDoAssistente[] = [];
const SEM_TURNOS: Turno[] = [];


function sem<T>(mapa: ReadonlyMap<string, T>, id: string): ReadonlyMap<string, T> {
  const novo = new Map(mapa);
  novo.delete(id);
  return novo;
}

export interface Conversas {
  trilho: { assistants: SituacaoDoAssistente[]; activeId: string | null; onSelect: (id: string | null) => void };
  // The panel's inputs while an assistant is open, else null.
  painel: AssistantPanelProps | null;
  largura: number;
}

export function useConversas({
  visiveis,
  varridos,
  abrirSqlNaAba,
}: {
  // What the window shows (the reach of the assistant), and every scanned application, unfiltered,
  // among which an undo looks its database up.
  visiveis: readonly AplicativoVarrido[];
  varridos: readonly AplicativoVarrido[];
  abrirSqlNaAba: (sql: string) => void;
}): Conversas {
  const [ativo, setAtivo] = useState<string | null>(null);
  const [turnos, setTurnos] = useState<ReadonlyMap<string, Turno[]>>(new Map());
  const [rascunhos, setRascunhos] = useState<ReadonlyMap<string, string>>(new Map());
  const [largura, setLargura] = useState(() => larguraInicial(LARGURA_DO_CHAT, larguraGuardada(LARGURA_DO_CHAT)));

  const assistentes = useAssistentes();
  const conectar = useConectar();
  const desfazer = useDesfazerEscritas();
  const aoEvento = useCallback<Parameters<typeof usePerguntar>[0]>((id, evento) => {
    setTurnos((mapa) => new Map(mapa).set(id, aplicar(mapa.get(id) ?? SEM_TURNOS, evento)));
  }, []);
  const { perguntar, pensando, erro, cancelar } = usePerguntar(aoEvento);

  const lista = assistentes.data ?? NENHUM;
  const assistente = lista.find((a) => a.id === ativo) ?? null;
  const trilho = { assistants: lista, activeId: ativo, onSelect: setAtivo };
  if (!assistente) return { trilho, painel: null, largura };

  const id = assistente.id;
  const rascunho = rascunhos.get(id) ?? '';
  const mandarPergunta = () => {
    if (rascunho.trim() === '') return;
    setTurnos((mapa) => new Map(mapa).set(id, comPergunta(mapa.get(id) ?? SEM_TURNOS, rascunho)));
    // The answer arrives as events; a failure shows through the assistant's error.
    perguntar(id, rascunho).catch(() => undefined);
    setRascunhos((mapa) => sem(mapa, id));
  };
  const desfazerEscritas = (chave: string) => {
    const banco = varridos.flatMap((a) => a.databases).find((b) => chaveDoBanco(b.ref) === chave);
    if (banco) desfazer.mutate(banco.ref);
  };
  const ajustarChat = (nova: number) => {
    setLargura(nova);
    guardarLargura(LARGURA_DO_CHAT, nova);
  };

  return {
    trilho,
    largura,
    painel: {
      assistant: assistente,
      width: largura,
      onWidthChange: ajustarChat,
      turns: turnos.get(id) ?? SEM_TURNOS,
      draft: rascunho,
      onDraftChange: (texto) => setRascunhos((mapa) => new Map(mapa).set(id, texto)),
      onAsk: mandarPergunta,
      onCancel: () => cancelar(id),
      onNewChat: () => {
        setTurnos((mapa) => sem(mapa, id));
        setRascunhos((mapa) => sem(mapa, id));
      },
      onConnect: () => conectar.mutate(id),
      connecting: conectar.isPending,
      onOpenInTab: abrirSqlNaAba,
      onUndo: desfazerEscritas,
      loading: pensando(id),
      error: erro(id) ?? desfazer.error ?? null,
      databaseCount: visiveis.reduce((soma, a) => soma + a.databases.length, 0),
      appCount: visiveis.length,
    },
  };
}
