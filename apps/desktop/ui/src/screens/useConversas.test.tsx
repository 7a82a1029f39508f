import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { BANCOS } from '../repository/amostra';
import { MockRepository } from '../repository/MockRepository';
import type { AplicativoVarrido } from '../repository/contrato';
import { montarAmbiente } from '../test/ajuda';
import { useConversas } from './useConversas';

const PRIMEIRO = BANCOS[0]!;
const VARRIDOS: AplicativoVarrido[] = [
  { packageId: PRIMEIRO.ref.packageId, databases: [{ ref: PRIMEIRO.ref, name: PRIMEIRO.name }] },
  { packageId: 'com.exemplo.outro', databases: [] },
];

function montar(repo = new MockRepository()) {
  const { wrapper, cliente } = montarAmbiente(repo);
  const abrirSqlNaAba = vi.fn();
  const hook = renderHook(() => useConversas({ visiveis: VARRIDOS.slice(0, 1), varridos: VARRIDOS, abrirSqlNaAba }), {
    wrapper,
  });
  return { ...hook, repo, abrirSqlNaAba, cliente };
}

describe('useConversas', () => {
  it('opens no panel until an assistant is chosen, and closes it again', async () => {
    const { result } = montar();
    await waitFor(() => expect(result.current.trilho.assistants).toHaveLength(3));
    expect(result.current.painel).toBeNull();
    act(() => result.current.trilho.onSelect('claude'));
    expect(result.current.painel).toMatchObject({ databaseCount: 1, appCount: 1, width: 360, turns: [] });
    act(() => result.current.trilho.onSelect(null));
    expect(result.current.painel).toBeNull();
  });

  it('asks with the draft, folds the events into that assistant only and keeps them with the panel closed', async () => {
    const { result } = montar();
    await waitFor(() => expect(result.current.trilho.assistants).toHaveLength(3));
    act(() => result.current.trilho.onSelect('claude'));
    act(() => result.current.painel!.onDraftChange('  por que?'));
    act(() => result.current.painel!.onAsk());
    expect(result.current.painel!.draft).toBe('');
    await waitFor(() => expect(result.current.painel!.turns.map((t) => t.kind).at(-1)).toBe('resposta'));
    expect(result.current.painel!.turns[0]).toMatchObject({ kind: 'pergunta', texto: '  por que?' });

    act(() => result.current.trilho.onSelect('gemini'));
    expect(result.current.painel!.turns).toEqual([]);
    act(() => result.current.trilho.onSelect('claude'));
    expect(result.current.painel!.turns.length).toBeGreaterThan(1);
    act(() => result.current.painel!.onNewChat());
    expect(result.current.painel!.turns).toEqual([]);
  });

  it('does not ask with a blank draft', async () => {
    const { result, repo } = montar();
    const perguntar = vi.spyOn(repo, 'ask');
    await waitFor(() => expect(result.current.trilho.assistants).toHaveLength(3));
    act(() => result.current.trilho.onSelect('claude'));
    act(() => result.current.painel!.onDraftChange(' \n '));
    act(() => result.current.painel!.onAsk());
    expect(perguntar).not.toHaveBeenCalled();
    expect(result.current.painel!.turns).toEqual([]);
  });

  it('undoes a database of the scanned device only, and confirms it in the conversation', async () => {
    const { result, repo } = montar();
    const desfazer = vi.spyOn(repo, 'undoAgentWrites').mockResolvedValue(undefined);
    await waitFor(() => expect(result.current.trilho.assistants).toHaveLength(3));
    act(() => result.current.trilho.onSelect('claude'));
    const noOutroAparelho = { ...PRIMEIRO.ref, deviceId: 'emulator-5554' };
    const nenhum = { ...PRIMEIRO.ref, packageId: 'com.exemplo.outro', path: 'databases/nenhum.db' };
    expect(result.current.painel!.canUndo(noOutroAparelho)).toBe(false);
    expect(result.current.painel!.canUndo(nenhum)).toBe(false);
    expect(result.current.painel!.canUndo({ ...PRIMEIRO.ref, sizeBytes: 1 })).toBe(true);
    act(() => result.current.painel!.onUndo(noOutroAparelho));
    act(() => result.current.painel!.onUndo(nenhum));
    act(() => result.current.painel!.onUndo({ ...PRIMEIRO.ref, sizeBytes: 1 }));
    await waitFor(() =>
      expect(result.current.painel!.turns.at(-1)).toMatchObject({ kind: 'restaurado', nome: PRIMEIRO.name }),
    );
    expect(desfazer).toHaveBeenCalledTimes(1);
    expect(desfazer.mock.calls[0]![0]).toEqual(PRIMEIRO.ref);
  });

  it("reads the pages of a database again when the assistant's write to it has returned", async () => {
    const { result, cliente } = montar();
    const invalidar = vi.spyOn(cliente, 'invalidateQueries');
    await waitFor(() => expect(result.current.trilho.assistants).toHaveLength(3));
    act(() => result.current.trilho.onSelect('claude'));
    act(() => result.current.painel!.onDraftChange('corrige'));
    act(() => result.current.painel!.onAsk());
    await waitFor(() => expect(result.current.painel!.turns.map((t) => t.kind).at(-1)).toBe('resposta'));
    const chaves = invalidar.mock.calls.map(([filtro]) => filtro?.queryKey);
    const { deviceId, packageId, path } = PRIMEIRO.ref;
    expect(chaves).toEqual([
      ['database', deviceId, packageId, path],
      ['table', deviceId, packageId, path],
    ]);
  });

  it('stores every width it is given, clamped', async () => {
    const { result } = montar();
    await waitFor(() => expect(result.current.trilho.assistants).toHaveLength(3));
    act(() => result.current.trilho.onSelect('claude'));
    act(() => result.current.painel!.onWidthChange(900));
    expect(window.localStorage.getItem('cvl.largura.chat')).toBe('720');
    expect(result.current.largura).toBe(720);
  });
});
