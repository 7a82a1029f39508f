import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import i18next from 'i18next';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { CvlError } from '../../../erros/CvlError';
import { agruparPorAplicativo, MockRepository } from '../../../repository/MockRepository';
import { BANCOS } from '../../../repository/amostra';
import { parteQueDistingue } from '../../../repository/Repository';
import { iniciarTraducoes, montarAmbiente } from '../../../test/ajuda';
import { estadoDoBanco } from './estadoDoBanco';
import { Sidebar } from './Sidebar';

beforeAll(() => iniciarTraducoes());
const t = ((...args: Parameters<typeof i18next.t>) => i18next.t(...args)) as never;
const APPS = agruparPorAplicativo(BANCOS);

function noNivel(nivel: number, nome?: RegExp): HTMLElement[] {
  return screen
    .getAllByRole('treeitem')
    .filter((e) => e.getAttribute('aria-level') === String(nivel) && (!nome || nome.test(e.textContent ?? '')));
}

function arvore(repo = new MockRepository(), selecionar = vi.fn()) {
  const { wrapper: Ambiente } = montarAmbiente(repo);
  render(
    <Ambiente>
      <Sidebar apps={APPS} scanning={false} atualizando={false} selected={null} onSelectTable={selecionar} />
    </Ambiente>,
  );
  return { repo, selecionar };
}

describe('Sidebar', () => {
  it('opens the first app and its first database at start, and loads only that table list', async () => {
    const repo = new MockRepository();
    const abrir = vi.spyOn(repo, 'openDatabase');
    arvore(repo);
    await screen.findByRole('treeitem', { name: /visitas/ });
    expect(abrir).toHaveBeenCalledTimes(1);
    expect(noNivel(2, /^promotor\.db/)[0]).toHaveAttribute('aria-expanded', 'true');
    expect(noNivel(1, /^loja/)[0]).toHaveAttribute('aria-expanded', 'false');
    fireEvent.click(screen.getByRole('treeitem', { name: /androidx\.work\.workdb/ }));
    await screen.findByRole('treeitem', { name: /WorkSpec/ });
    expect(abrir).toHaveBeenCalledTimes(2);
    expect(screen.getByText('4 apps · 8 databases')).toBeInTheDocument();
  });

  it('filters tables by name in any case, with shown of total and the no-match text as typed', async () => {
    arvore();
    await screen.findByRole('treeitem', { name: /visitas/ });
    fireEvent.click(screen.getByRole('treeitem', { name: /androidx\.work\.workdb/ }));
    await screen.findByRole('treeitem', { name: /WorkSpec/ });
    fireEvent.change(screen.getByRole('searchbox', { name: 'Filter tables…' }), { target: { value: '  ORD ' } });
    expect(screen.getByText('0 of 3')).toBeInTheDocument();
    expect(screen.getAllByText('No table matches “ORD”')).toHaveLength(2);
    expect(screen.getByText('0 of 8')).toBeInTheDocument();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'vis' } });
    expect(screen.getByText('1 of 8')).toBeInTheDocument();
    expect(noNivel(3).map((e) => e.title)).toEqual(['visitas']);
  });

  it('a click on a table selects it with its database and flips its columns', async () => {
    const { selecionar } = arvore();
    const tabela = await screen.findByRole('treeitem', { name: /visitas/ });
    fireEvent.click(tabela);
    expect(selecionar.mock.calls[0]![0].ref).toEqual(BANCOS[0]!.ref);
    expect(selecionar.mock.calls[0]![1]).toBe('visitas');
    expect(tabela).toHaveAttribute('aria-expanded', 'true');
    expect(noNivel(4).map((c) => c.textContent)).toEqual([
      'idINTEGER',
      'lojaTEXT',
      'promotorTEXT',
      'inicioDATETIME',
      'notaREAL',
    ]);
    fireEvent.click(tabela);
    expect(tabela).toHaveAttribute('aria-expanded', 'false');
    expect(selecionar).toHaveBeenCalledTimes(2);
  });

  it('a failed table list shows its error as the status, and the refresh button tries again', async () => {
    const repo = new MockRepository();
    const abrir = vi.spyOn(repo, 'openDatabase').mockRejectedValue(new CvlError('permission_denied'));
    arvore(repo);
    const no = noNivel(2, /^promotor\.db/)[0]!;
    await waitFor(() => expect(within(no).getByText('Permission denied')).toBeInTheDocument());
    fireEvent.click(screen.getByRole('button', { name: 'Refresh promotor.db' }));
    await waitFor(() => expect(abrir).toHaveBeenCalledTimes(2));
  });

  it('in file mode with nothing open shows the hint instead of the tree', () => {
    const { wrapper: Ambiente } = montarAmbiente();
    render(
      <Ambiente>
        <Sidebar
          apps={[]}
          scanning={false}
          atualizando={false}
          selected={null}
          onSelectTable={() => undefined}
          emptyHint="Open a .db file to inspect"
        />
      </Ambiente>,
    );
    expect(screen.getByText('Open a .db file to inspect')).toBeInTheDocument();
    expect(screen.queryByRole('tree')).toBeNull();
  });
});

describe('tree texts', () => {
  it.each([
    ['com.exemplo.loja', 'loja'],
    ['semponto', 'semponto'],
    ['termina.', 'termina.'],
  ])('parteQueDistingue(%j) is %j', (id, parte) => expect(parteQueDistingue(id)).toBe(parte));

  const BANCO = BANCOS[0]!;
  it.each([
    ['an error of the model', true, new CvlError('corrupt'), undefined, null, 'Corrupted database'],
    ['any other failure', true, new Error('x'), undefined, null, 'Unexpected internal error'],
    ['loaded', true, null, BANCO, null, '8 tables'],
    ['loaded and filtered', true, null, BANCO, 2, '2 of 8'],
    ['opening', true, null, undefined, null, 'Opening…'],
    ['closed', false, null, undefined, null, ''],
  ])('estadoDoBanco when %s', (_nome, aberto, erro, dados, filtradas, texto) =>
    expect(estadoDoBanco(t, aberto, erro, dados, filtradas)).toBe(texto),
  );
});
