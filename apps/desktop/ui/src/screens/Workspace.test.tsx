import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { CvlError } from '../erros/CvlError';
import { APARELHO } from '../repository/amostra';
import type { Device } from '../repository/contrato';
import { MockRepository } from '../repository/MockRepository';
import { iniciarTraducoes } from '../test/ajuda';
import { caminhoDaSandbox } from './tela';

beforeAll(() => iniciarTraducoes());

function abas() {
  return within(screen.getByRole('tablist'))
    .queryAllByRole('tab')
    .map((a) => a.textContent);
}

async function abrirTela(repo = new MockRepository()) {
  render(<App repository={repo} />);
  await screen.findByRole('columnheader', { name: /loja/ });
  return repo;
}

describe('Workspace', () => {
  it('selects the first device, scans it and opens the first database’s first table', async () => {
    const repo = new MockRepository();
    render(<App repository={repo} />);
    await screen.findByText('Samsung Galaxy S23 · debugging enabled');
    await screen.findByText('8 databases in /data/data');
    await waitFor(() => expect(repo.bancosVisiveis).toHaveLength(8));
    await waitFor(() => expect(abas()).toEqual(['visitas']));
    await screen.findByText('1–19 of 19');
    fireEvent.change(screen.getByRole('combobox', { name: 'Package' }), { target: { value: 'com.exemplo.loja' } });
    await screen.findByText('2 databases in /data/data/com.exemplo.loja');
    await waitFor(() => expect(repo.bancosVisiveis).toHaveLength(2));
    await waitFor(() => expect(abas()).toEqual(['produtos']));
  });

  it('sorts by a header click ascending, descending, ascending', async () => {
    const repo = await abrirTela();
    const pagina = vi.spyOn(repo, 'runTableQuery');
    for (let i = 0; i < 3; i += 1) fireEvent.click(screen.getByRole('button', { name: /^id/ }));
    await waitFor(() =>
      expect(screen.getByRole('columnheader', { name: /^id/ })).toHaveAttribute('aria-sort', 'ascending'),
    );
    expect(pagina.mock.calls.map((c) => c[2].orderBy?.direction)).toEqual(['asc', 'desc', 'asc']);
  });

  it('asks for the sorted page in the click itself, once, and shows its rows', async () => {
    const repo = await abrirTela();
    const ler = repo.runTableQuery.bind(repo);
    // What the header showed when the page was asked for.
    const ordensNaTela: Array<string | null> = [];
    const pagina = vi.spyOn(repo, 'runTableQuery').mockImplementation((...args) => {
      ordensNaTela.push(screen.getByRole('columnheader', { name: /^loja/ }).getAttribute('aria-sort'));
      return ler(...args);
    });
    fireEvent.click(screen.getByRole('button', { name: /^loja/ }));
    expect(pagina.mock.calls.map((c) => c[2].orderBy)).toEqual([{ column: 'loja', direction: 'asc' }]);
    // Asked before the window drew the new sort.
    expect(ordensNaTela).toEqual(['none']);
    await waitFor(() =>
      expect(screen.getByRole('columnheader', { name: /^loja/ })).toHaveAttribute('aria-sort', 'ascending'),
    );
    // The rows drawn are those of the sorted page, in its order.
    const { rows } = await (pagina.mock.results[0]!.value as ReturnType<MockRepository['runTableQuery']>);
    expect(rows.map((r) => r[1])).not.toEqual([...rows.map((r) => r[1])].reverse());
    await waitFor(() =>
      expect(
        screen
          .getAllByRole('row')
          .slice(1)
          .map((r) => within(r).getAllByRole('cell')[2]!.textContent),
      ).toEqual(rows.map((r) => String(r[1]))),
    );
    fireEvent.change(screen.getByRole('combobox', { name: 'Rows per page' }), { target: { value: '25' } });
    expect(pagina.mock.calls.at(-1)?.[2]).toEqual({
      offset: 0,
      limit: 25,
      orderBy: { column: 'loja', direction: 'asc' },
    });
    await screen.findByText('1–19 of 19');
    await waitFor(() => expect(screen.queryByText('Loading…')).toBeNull());
    // One backend call per page: the drawn change finds the fetch running and waits for it.
    expect(pagina).toHaveBeenCalledTimes(2);
  });

  it('writes an edited cell and shows it at once; the page size asks for more rows', async () => {
    const repo = await abrirTela();
    const gravar = vi.spyOn(repo, 'updateCell');
    fireEvent.doubleClick(screen.getAllByText('Loja Centro')[0]!);
    const campo = screen.getByRole('textbox', { name: 'Edit loja' });
    fireEvent.change(campo, { target: { value: 'Loja Nova' } });
    fireEvent.keyDown(campo, { key: 'Enter' });
    expect(await screen.findByText('Loja Nova')).toBeInTheDocument();
    expect(gravar).toHaveBeenCalledWith(
      expect.objectContaining({ path: 'databases/promotor.db' }),
      'visitas',
      1,
      'loja',
      'Loja Nova',
      'Loja Centro',
    );
    expect(screen.getByText('Close the app on the device before editing')).toBeInTheDocument();
    const pagina = vi.spyOn(repo, 'runTableQuery');
    fireEvent.change(screen.getByRole('combobox', { name: 'Rows per page' }), { target: { value: '25' } });
    await waitFor(() =>
      expect(pagina).toHaveBeenCalledWith(
        expect.anything(),
        'visitas',
        expect.objectContaining({ limit: 25 }),
        expect.anything(),
      ),
    );
  });

  it('shows a refused edit in the panel and reloads the page: a row changed elsewhere, a row deleted', async () => {
    const repo = await abrirTela();
    repo.mudarPorFora('visitas', 3, 'loja', 'Loja Mudada');
    fireEvent.doubleClick(screen.getAllByText('Loja Sul', { selector: 'td' })[0]!);
    fireEvent.change(screen.getByRole('textbox', { name: 'Edit loja' }), { target: { value: 'Minha' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Edit loja' }), { key: 'Enter' });
    expect(await screen.findByRole('alert')).toHaveTextContent(/.+/);
    expect((await screen.findAllByText('Loja Mudada')).length).toBeGreaterThan(0);
    expect(screen.queryByText('Minha')).toBeNull();

    repo.apagarPorFora('visitas', 9);
    fireEvent.doubleClick(screen.getAllByText('Elisa Prado', { selector: 'td' })[0]!);
    fireEvent.change(screen.getByRole('textbox', { name: 'Edit promotor' }), { target: { value: 'X' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Edit promotor' }), { key: 'Enter' });
    expect(await screen.findByRole('alert')).toHaveTextContent(/.+/);
    await waitFor(() => expect(screen.queryAllByText('Elisa Prado', { selector: 'td' })).toHaveLength(1));
  });

  it('the tab’s reload brings the tree’s row count of the table up to date', async () => {
    const repo = await abrirTela();
    const arvore = screen.getByRole('treeitem', { name: /^visitas/ });
    expect(arvore).toHaveTextContent('19 rows');
    repo.apagarPorFora('visitas', 12);
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    await screen.findByText('1–18 of 18');
    await waitFor(() => expect(screen.getByRole('treeitem', { name: /^visitas/ })).toHaveTextContent('18 rows'));
  });

  it('a query tab runs the same text twice, and another database clears its result', async () => {
    const repo = await abrirTela();
    const sql = vi.spyOn(repo, 'runSql');
    fireEvent.click(screen.getByRole('button', { name: 'New query' }));
    expect(abas()).toEqual(['visitas', 'Query 1']);
    const editor = screen.getByRole('combobox', { name: 'SQL query' });
    expect(screen.getByText('Write a query and run it')).toBeInTheDocument();
    fireEvent.change(editor, { target: { value: 'SELECT * FROM visitas' } });
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await screen.findByText('promotor.db · 19 rows');
    fireEvent.keyDown(editor, { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(sql).toHaveBeenCalledTimes(2));
    fireEvent.change(screen.getByRole('combobox', { name: 'Database' }), {
      target: { value: 'com.exemplo.loja/databases/loja.db' },
    });
    await screen.findByText('loja.db · 0 rows');
    expect(screen.getByText('Write a query and run it')).toBeInTheDocument();
    expect(screen.getByRole('combobox', { name: 'SQL query' })).toHaveValue('SELECT * FROM visitas');
    fireEvent.click(screen.getByRole('tab', { name: /visitas/ }));
    fireEvent.click(screen.getByRole('tab', { name: /Query 1/ }));
    expect(sql).toHaveBeenCalledTimes(2);
  });

  it('a write runs once, not again when its tab comes back', async () => {
    const repo = await abrirTela();
    const sql = vi.spyOn(repo, 'runSql');
    fireEvent.click(screen.getByRole('button', { name: 'New query' }));
    fireEvent.change(screen.getByRole('combobox', { name: 'SQL query' }), {
      target: { value: "UPDATE visitas SET loja = 'x'" },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await screen.findByText('No rows');
    // The count of a write is the rows it changed, not a range of rows to show.
    expect(screen.getByText('1 row changed')).toBeInTheDocument();
    expect(screen.getByText('promotor.db · 1 row changed')).toBeInTheDocument();
    expect(screen.queryByText('1–1 of 1')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: /visitas/ }));
    await screen.findByRole('columnheader', { name: /loja/ });
    fireEvent.click(screen.getByRole('tab', { name: /Query 1/ }));
    await screen.findByText('No rows');
    expect(sql).toHaveBeenCalledTimes(1);
  });

  it('with adb missing shows the device list’s error, not "no device"', async () => {
    const repo = new MockRepository();
    vi.spyOn(repo, 'listDevices').mockRejectedValue(new CvlError('adb_missing'));
    render(<App repository={repo} />);
    await waitFor(() => expect(screen.getByTestId('estado')).toHaveTextContent('adb not found'));
    expect(screen.getByRole('alert')).toHaveTextContent('adb not found');
    expect(screen.queryByText('No device connected')).toBeNull();
  });

  it('another device closes every tab and restarts query numbering; a device that leaves is let go', async () => {
    const repo = new MockRepository();
    const outro: Device = { ...APARELHO, id: 'OUTRO', model: 'Pixel 8', brand: 'Google' };
    let lista: Device[] = [APARELHO, outro];
    vi.spyOn(repo, 'listDevices').mockImplementation(async () => lista);
    const varrer = repo.scanDevice.bind(repo);
    vi.spyOn(repo, 'scanDevice').mockImplementation((id, p, s) => varrer(APARELHO.id, p, s));
    await abrirTela(repo);
    fireEvent.click(screen.getByRole('button', { name: 'New query' }));
    fireEvent.change(screen.getByRole('combobox', { name: 'Device' }), { target: { value: 'OUTRO' } });
    await screen.findByText('Google Pixel 8 · debugging enabled');
    await waitFor(() => expect(abas()).toEqual(['visitas']));
    fireEvent.click(screen.getByRole('button', { name: 'New query' }));
    expect(abas()).toEqual(['visitas', 'Query 1']);
    lista = [APARELHO];
    await screen.findByText('Samsung Galaxy S23 · debugging enabled');
    await waitFor(() => expect(abas()).toEqual(['visitas']));
  });

  it('opens a local file once, however often it is chosen', async () => {
    render(<App repository={new MockRepository()} />);
    fireEvent.click(screen.getByRole('radio', { name: '.db file' }));
    expect(screen.getAllByText('No file open')).toHaveLength(2);
    expect(screen.getAllByText('Open a .db file to inspect')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Open .db file' }));
    expect(await screen.findByText('/home/usuario/Documentos/exemplo.db')).toBeInTheDocument();
    await waitFor(() => expect(abas()).toEqual(['visitas']));
    expect(screen.getByTestId('estado')).toHaveTextContent('exemplo.db');
    fireEvent.click(screen.getByRole('button', { name: 'Open .db file' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Open .db file' })).not.toHaveAttribute('aria-busy'));
    expect(abas()).toEqual(['visitas']);
    expect(screen.getAllByRole('treeitem').filter((e) => e.getAttribute('aria-level') === '2')).toHaveLength(1);
  });

  it('asks for an opened file’s first page with its table list, before drawing its tab, and reads it once', async () => {
    const repo = new MockRepository();
    render(<App repository={repo} />);
    fireEvent.click(screen.getByRole('radio', { name: '.db file' }));
    const pedidos: { table: string; abaDesenhada: boolean }[] = [];
    const ler = repo.runTableQuery.bind(repo);
    vi.spyOn(repo, 'runTableQuery').mockImplementation((ref, table, page, signal) => {
      pedidos.push({ table, abaDesenhada: screen.queryAllByRole('tab').length > 0 });
      return ler(ref, table, page, signal);
    });
    fireEvent.click(screen.getByRole('button', { name: 'Open .db file' }));
    await waitFor(() => expect(abas()).toEqual(['visitas']));
    await screen.findByText('1–19 of 19');
    expect(pedidos).toEqual([{ table: 'visitas', abaDesenhada: false }]);
    // A reload reads the page anew: the early answer stood in for the first read only.
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    await waitFor(() => expect(pedidos).toHaveLength(2));
    expect(pedidos[1]).toEqual({ table: 'visitas', abaDesenhada: true });
  });

  it('shows a failed scan in the main panel', async () => {
    const repo = new MockRepository();
    vi.spyOn(repo, 'scanDevice').mockRejectedValue(new CvlError('not_debuggable'));
    render(<App repository={repo} />);
    expect(
      await screen.findByText('Release builds do not expose /data/data. Install the debug variant and rescan.'),
    ).toBeInTheDocument();
  });

  it('hides a postponed update until another version is offered', async () => {
    const repo = new MockRepository({ atualizacao: '2.0.0' });
    render(<App repository={repo} />);
    await screen.findByText('Version 2.0.0 is available.');
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.queryByText('Version 2.0.0 is available.')).toBeNull();
  });

  it.each([
    [false, '', '/data/data'],
    [false, 'com.a.b', '/data/data/com.a.b'],
    [true, '', 'appDataContainer'],
    [true, 'com.a.b', 'appDataContainer/com.a.b'],
  ] as const)('sandbox path of an iOS device %s with filter %j', (ios, filtro, esperado) => {
    expect(caminhoDaSandbox(ios, filtro)).toBe(esperado);
  });
});

describe('Workspace free space beside the assistant column', () => {
  it('is read from the resize observer’s report, not during the mount, and each report fits the column', async () => {
    const informes: Array<() => void> = [];
    class Observador {
      constructor(private readonly chamada: () => void) {}
      observe() {
        informes.push(this.chamada);
      }
      unobserve() {}
      disconnect() {}
    }
    vi.stubGlobal('ResizeObserver', Observador);
    let largura = 1600;
    const original = Object.getOwnPropertyDescriptor(Element.prototype, 'clientWidth')!;
    Object.defineProperty(Element.prototype, 'clientWidth', {
      configurable: true,
      get(this: Element) {
        return this.classList.contains('cvl-body') ? largura : 0;
      },
    });
    const estilo = vi.spyOn(window, 'getComputedStyle');
    const leiturasDoCorpo = () =>
      estilo.mock.calls.filter(([e]) => e instanceof HTMLElement && e.classList.contains('cvl-body')).length;
    try {
      const { container } = render(<App repository={new MockRepository()} />);
      // The mount itself reads no layout (later the rail's assistants arriving may measure again).
      expect(leiturasDoCorpo()).toBe(0);
      await screen.findByText('Samsung Galaxy S23 · debugging enabled');
      const corpo = container.querySelector<HTMLElement>('.cvl-body')!;
      expect(corpo.style.getPropertyValue('--largura-chat')).toBe('360px');
      // A window too narrow for the stored width: the column gets what fits (never below its minimum).
      largura = 600;
      act(() => informes.forEach((informe) => informe()));
      expect(corpo.style.getPropertyValue('--largura-chat')).toBe('280px');
      largura = 1600;
      act(() => informes.forEach((informe) => informe()));
      expect(corpo.style.getPropertyValue('--largura-chat')).toBe('360px');
    } finally {
      Object.defineProperty(Element.prototype, 'clientWidth', original);
      estilo.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});
