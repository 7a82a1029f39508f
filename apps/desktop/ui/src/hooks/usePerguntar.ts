import { useCallback, useRef, useState } from 'react';
import { eAbortError } from '../erros/CvlError';
import type { EventoDoAssistente } from '../repository/contrato';
import { useRepository } from '../dados/RepositoryProvider';

export function usePerguntar(onEvento: (assistente: string, evento: EventoDoAssistente) => void) {
  const repositorio = useRepository();
  const aoEvento = useRef(onEvento);
  aoEvento.current = onEvento;
  const controles = useRef(new Map<string, AbortController>());
  const [pensandoIds, setPensando] = useState<string[]>([]);
  const [erros, setErros] = useState<ReadonlyMap<string, unknown>>(new Map());

  const perguntar = useCallback(
    async (id: string, pergunta: string): Promise<string> => {
      const controle = new AbortController();
      controles.current.get(id)?.abort();
      controles.current.set(id, controle);
      setPensando((ids) => (ids.includes(id) ? ids : [...ids, id]));
      setErros((anteriores) => {
        const novos = new Map(anteriores);
        novos.delete(id);
        return novos;
      });
      try {
        return await repositorio.ask(id, pergunta, (evento) => aoEvento.current(id, evento), controle.signal);
      } catch (erro) {
        if (!eAbortError(erro)) setErros((anteriores) => new Map(anteriores).set(id, erro));
        throw erro;
      } finally {
        if (controles.current.get(id) === controle) {
          controles.current.delete(id);
          setPensando((ids) => ids.filter((outro) => outro !== id));
        }
      }
    },
    [repositorio],
  );

  const pensando = useCallback((id: string | null) => id !== null && pensandoIds.includes(id), [pensandoIds]);
  const erro = useCallback((id: string | null) => (id === null ? null : (erros.get(id) ?? null)), [erros]);
  const cancelar = useCallback((id: string) => controles.current.get(id)?.abort(), []);

  return { perguntar, pensando, erro, cancelar };
}
