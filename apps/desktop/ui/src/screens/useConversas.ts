// The workspace's assistant state: which assistant is open, each assistant's turns and draft (kept while
// the window lives, also with its panel closed), the assistant column's width, and the handlers the rail
// and the panel call. Workspace calls it once and hands the results to AssistantRail and AssistantPanel.
import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import type { AssistantPanelProps } from '../components/panels/assistant/AssistantPanel';
import { aplicar, comPergunta, comRestauracao, type Turno } from '../components/panels/assistant/turnos';
import {
  guardarLargura,
  LARGURA_DO_CHAT,
  larguraGuardada,
  larguraInicial,
  limitar,
  maximoQueCabe,
} from '../dados/larguraDoChat';
import { useAssistentes } from '../hooks/useAssistentes';
import { useConectar } from '../hooks/useConectar';
import { useDesfazerEscritas } from '../hooks/useDesfazerEscritas';
import { useInvalidarBanco } from '../hooks/useInvalidarBanco';
import { usePerguntar } from '../hooks/usePerguntar';
import type { AplicativoVarrido, DatabaseRef, SituacaoDoAssistente } from '../repository/contrato';
import { chaveDoBanco, chaveNoAparelho } from '../repository/Repository';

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
  espacoLivre = null,
}: {
  // The pixels that the assistant column and the main panel share, once measured.
  espacoLivre?: number | null;
  // What the window shows (the reach of the assistant), and every scanned application, unfiltered,
  // among which an undo looks its database up.
  visiveis: readonly AplicativoVarrido[];
  varridos: readonly AplicativoVarrido[];
  abrirSqlNaAba: (sql: string, ref: DatabaseRef | null) => void;
}): Conversas {
  const [ativo, setAtivo] = useState<string | null>(null);
  const [turnos, setTurnos] = useState<ReadonlyMap<string, Turno[]>>(new Map());
  const [rascunhos, setRascunhos] = useState<ReadonlyMap<string, string>>(new Map());
  const [escolhida, setLargura] = useState(() => larguraInicial(LARGURA_DO_CHAT, larguraGuardada(LARGURA_DO_CHAT)));
  // The chosen width stays stored; the column is as wide as the window lets it be beside the main panel.
  const maximo = maximoQueCabe(LARGURA_DO_CHAT, espacoLivre);
  const largura = Math.min(escolhida, maximo);

  const assistentes = useAssistentes();
  const conectar = useConectar();
  const desfazer = useDesfazerEscritas();
  const invalidar = useInvalidarBanco();
  // A tool call names its database by package and path; the server takes the first visible one
  // with them, and so does the window, with what it showed when the call was reported.
  const visiveisAgora = useRef(visiveis);
  useLayoutEffect(() => {
    visiveisAgora.current = visiveis;
  }, [visiveis]);
  // Write calls reported and not yet answered, by assistant and call id, with their database.
  const escritasEmCurso = useRef(new Map<string, DatabaseRef>());
  const aoEvento = useCallback<Parameters<typeof usePerguntar>[0]>(
    (id, evento) => {
      const ref =
        evento.kind === 'ferramenta' && evento.banco
          ? visiveisAgora.current.flatMap((a) => a.databases).find((b) => chaveDoBanco(b.ref) === evento.banco)?.ref
          : undefined;
      setTurnos((mapa) =>
        new Map(mapa).set(
          id,
          aplicar(mapa.get(id) ?? SEM_TURNOS, evento, () => ref),
        ),
      );
      const chamada = `${id}\u0000${evento.kind === 'ferramenta' || evento.kind === 'retorno' ? evento.id : ''}`;
      if (evento.kind === 'ferramenta' && evento.escrita && ref) {
        escritasEmCurso.current.set(chamada, ref);
      } else if (evento.kind === 'retorno') {
        // The write has reached the database when its result comes back: what is on screen is old.
        const escrito = escritasEmCurso.current.get(chamada);
        escritasEmCurso.current.delete(chamada);
        if (escrito) void invalidar(escrito);
      }
    },
    [invalidar],
  );
  const { perguntar, pensando, erro, cancelar } = usePerguntar(aoEvento);
  // A run that ends without the result of a write call may still have written.
  const aoTerminar = (id: string) => {
    for (const [chamada, ref] of escritasEmCurso.current) {
      if (!chamada.startsWith(`${id}\u0000`)) continue;
      escritasEmCurso.current.delete(chamada);
      void invalidar(ref);
    }
  };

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
    perguntar(id, rascunho)
      .catch(() => undefined)
      .finally(() => aoTerminar(id));
    setRascunhos((mapa) => sem(mapa, id));
  };
  // The scanned database of that device with that package and path: an undo is never sent to a
  // database of another device that holds the same package and path.
  const varrido = (ref: DatabaseRef) => {
    const chave = chaveNoAparelho(ref);
    return varridos.flatMap((a) => a.databases).find((b) => chaveNoAparelho(b.ref) === chave);
  };
  const desfazerEscritas = (ref: DatabaseRef) => {
    const banco = varrido(ref);
    if (!banco) return;
    desfazer.mutate(banco.ref, {
      onSuccess: () =>
        setTurnos((mapa) => new Map(mapa).set(id, comRestauracao(mapa.get(id) ?? SEM_TURNOS, banco.name))),
    });
  };
  const ajustarChat = (nova: number) => {
    setLargura(limitar(LARGURA_DO_CHAT, nova));
    guardarLargura(LARGURA_DO_CHAT, nova);
  };

  return {
    trilho,
    largura,
    painel: {
      assistant: assistente,
      width: largura,
      maxWidth: maximo,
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
      canUndo: (ref) => varrido(ref) !== undefined,
      onUndo: desfazerEscritas,
      loading: pensando(id),
      error: erro(id) ?? desfazer.error ?? null,
      databaseCount: visiveis.reduce((soma, a) => soma + a.databases.length, 0),
      appCount: visiveis.length,
    },
  };
}
