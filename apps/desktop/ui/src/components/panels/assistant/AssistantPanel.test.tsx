import { fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { DatabaseRef, SituacaoDoAssistente } from '../../../repository/contrato';
import { iniciarTraducoes } from '../../../test/ajuda';
import { AssistantPanel, type AssistantPanelProps } from './AssistantPanel';
import { AssistantRail } from './AssistantRail';
import type { Turno } from './turnos';

beforeAll(() => iniciarTraducoes());

const CLAUDE: SituacaoDoAssistente = {
  id: 'claude',
  nome: 'Claude Code',
  icone: 'anthropic',
  instalado: true,
  vinculo: { estado: 'vinculada', identificacao: 'ana@exemplo.com' },
  instalacao: ['npm install -g x', 'x login'],
};

function propsPadrao(mudar: Partial<AssistantPanelProps> = {}): AssistantPanelProps {
  return {
    assistant: CLAUDE,
    width: 360,
    onWidthChange: vi.fn(),
    turns: [],
    draft: '',
    onDraftChange: vi.fn(),
    onAsk: vi.fn(),
    onCancel: vi.fn(),
    onNewChat: vi.fn(),
    onConnect: vi.fn(),
    connecting: false,
    onOpenInTab: vi.fn(),
    canUndo: () => true,
    onUndo: vi.fn(),
    loading: false,
    error: null,
    databaseCount: 3,
    appCount: 1,
    ...mudar,
  };
}

function painel(mudar: Partial<AssistantPanelProps> = {}) {
  const props = propsPadrao(mudar);
  return { props, ...render(<AssistantPanel {...props} />) };
}

// The database a banco text "package/path" names on a device.
const ref = (banco: string, deviceId = 'emulator-5554'): DatabaseRef => {
  const barra = banco.indexOf('/');
  return { deviceId, packageId: banco.slice(0, barra), path: banco.slice(barra + 1), sizeBytes: 4096, sidecars: [] };
};

const chamada = (
  id: string,
  banco: string | null,
  escrita: boolean,
  resumo = '',
  deviceId = 'emulator-5554',
): Turno => ({
  kind: 'ferramenta',
  id,
  nome: escrita ? 'escrever' : 'consultar',
  banco,
  sql: escrita ? 'UPDATE t SET a = 1' : 'SELECT 1',
  escrita,
  resumo,
  ...(banco ? { ref: ref(banco, deviceId) } : {}),
});

describe('AssistantRail', () => {
  it('says so when no assistant is configured', () => {
    render(<AssistantRail assistants={[]} activeId={null} onSelect={vi.fn()} />);
    expect(screen.getByRole('navigation', { name: 'Assistants' })).toHaveTextContent('No assistant configured');
  });

  it('opens, closes and dims the assistants in the order received', async () => {
    const onSelect = vi.fn();
    const ausente = { ...CLAUDE, id: 'outro', nome: 'outro', icone: 'nenhum', instalado: false };
    render(<AssistantRail assistants={[CLAUDE, ausente]} activeId="claude" onSelect={onSelect} />);
    const botoes = screen.getAllByRole('button');
    expect(botoes.map((b) => b.getAttribute('aria-label'))).toEqual(['Open Claude Code', 'Open outro']);
    expect(botoes[0]).toHaveAttribute('aria-pressed', 'true');
    expect(botoes[1]).toHaveAttribute('aria-pressed', 'false');
    expect(botoes[1]!.className).toContain('cvl-rail__botao--ausente');
    expect(botoes[1]).toHaveTextContent('O');
    await userEvent.click(botoes[0]!);
    await userEvent.click(botoes[1]!);
    expect(onSelect.mock.calls).toEqual([[null], ['outro']]);
  });
});

describe('AssistantPanel', () => {
  it('shows the account, the reach and the empty conversation', async () => {
    const { props } = painel();
    expect(screen.getByRole('heading', { name: 'Claude Code' })).toBeInTheDocument();
    expect(screen.getByText('Connected as ana@exemplo.com')).toHaveAttribute(
      'title',
      'Read from the CLI installed on this machine, not stored by the tool',
    );
    expect(screen.getByText('3 databases · 1 app')).toBeInTheDocument();
    expect(screen.getByText('Ask about the databases on screen')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'New chat' }));
    expect(props.onNewChat).toHaveBeenCalledOnce();
  });

  it('shows the error instead of the empty text', () => {
    painel({ error: new Error('caiu') });
    expect(screen.getByRole('alert')).toHaveTextContent('caiu');
    expect(screen.queryByText('Ask about the databases on screen')).toBeNull();
  });

  it('offers one undo per written database and warns what it undoes', async () => {
    const { props } = painel({
      turns: [
        chamada('a', 'app/um.db', false),
        chamada('b', 'app/dois.db', true),
        chamada('c', 'app/dois.db', true),
        chamada('d', 'app/um.db', true),
      ],
    });
    expect(screen.getByText(/also undoes whatever the app on the device wrote/)).toBeInTheDocument();
    const desfazer = screen.getAllByRole('button', { name: 'Restore the previous snapshot' });
    expect(desfazer).toHaveLength(2);
    await userEvent.click(desfazer[1]!);
    expect(props.onUndo).toHaveBeenCalledWith(ref('app/um.db'));
  });

  it('offers the undo of a database of one device only, and only while the window can undo it', () => {
    const noOutro = (r: DatabaseRef) => r.deviceId === 'outro';
    painel({
      turns: [
        chamada('a', 'app/um.db', true),
        chamada('b', 'app/um.db', true, '', 'outro'),
        chamada('c', 'app/dois.db', true),
      ],
      canUndo: noOutro,
    });
    const desfazer = screen.getAllByRole('button', { name: 'Restore the previous snapshot' });
    expect(desfazer).toHaveLength(1);
    expect(desfazer[0]).toHaveAttribute('title', 'app/um.db');
  });

  it('confirms a done undo in the conversation', () => {
    painel({ turns: [chamada('a', 'app/um.db', true), { kind: 'restaurado', id: 'd-1', nome: 'um.db' }] });
    expect(screen.getByRole('status')).toHaveTextContent('um.db is back to the previous snapshot');
  });

  it("opens an answer's SQL on the database of its tool calls when they named exactly one", async () => {
    const sql = (texto: string) => `${texto}\n\n\`\`\`sql\nSELECT 1;\n\`\`\``;
    const { props } = painel({
      turns: [
        { kind: 'pergunta', id: 'p-a', texto: 'um' },
        chamada('a', 'app/um.db', false),
        chamada('b', 'app/um.db', true),
        { kind: 'resposta', id: 'r-a', texto: sql('one database') },
        { kind: 'pergunta', id: 'p-b', texto: 'dois' },
        chamada('c', 'app/um.db', false),
        chamada('d', 'app/dois.db', false),
        { kind: 'resposta', id: 'r-b', texto: sql('two databases') },
        { kind: 'pergunta', id: 'p-c', texto: 'nenhum' },
        { kind: 'resposta', id: 'r-c', texto: sql('no tool call') },
      ],
    });
    for (const botao of screen.getAllByRole('button', { name: 'Open in a query tab' })) await userEvent.click(botao);
    expect(vi.mocked(props.onOpenInTab).mock.calls).toEqual([
      ['SELECT 1;', ref('app/um.db')],
      ['SELECT 1;', null],
      ['SELECT 1;', null],
    ]);
  });

  it('offers no undo without writes', () => {
    painel({ turns: [chamada('a', 'app/um.db', false)] });
    expect(screen.queryByRole('button', { name: 'Restore the previous snapshot' })).toBeNull();
  });

  it('shows that it thinks while a question runs, with a cancel instead of ask', async () => {
    const { props } = painel({ loading: true, draft: 'oi' });
    expect(screen.getByRole('status', { name: 'Thinking…' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Ask' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(props.onCancel).toHaveBeenCalledOnce();
  });

  it.each([
    ['ArrowLeft', {}, 376],
    ['ArrowLeft', { shiftKey: true }, 424],
    ['ArrowRight', {}, 344],
    ['Home', {}, 280],
    ['End', {}, 720],
  ])('sizes its column from its left edge: %s %j gives %i', (key, mods, largura) => {
    const { props } = painel();
    fireEvent.keyDown(screen.getByRole('separator', { name: 'Resize the chat panel' }), { key, ...mods });
    expect(props.onWidthChange).toHaveBeenCalledWith(largura);
  });

  it('stops at the widest column and returns to 360 on a double-click', () => {
    const { props } = painel({ width: 710 });
    const alca = screen.getByRole('separator');
    expect(alca).toHaveAttribute('aria-valuenow', '710');
    fireEvent.keyDown(alca, { key: 'ArrowLeft', shiftKey: true });
    fireEvent.doubleClick(alca);
    expect(vi.mocked(props.onWidthChange).mock.calls).toEqual([[720], [360]]);
  });

  it('follows new turns only while the conversation is near its bottom', () => {
    const turnos = [chamada('a', null, false)];
    const { props, rerender } = painel({ turns: turnos });
    const caixa = document.querySelector<HTMLElement>('.cvl-assistente__conversa')!;
    Object.defineProperty(caixa, 'scrollHeight', { configurable: true, value: 1000 });
    Object.defineProperty(caixa, 'clientHeight', { configurable: true, value: 400 });

    caixa.scrollTop = 519;
    fireEvent.scroll(caixa);
    rerender(<AssistantPanel {...props} turns={[...turnos, chamada('b', null, false)]} />);
    expect(caixa.scrollTop).toBe(519);

    caixa.scrollTop = 520;
    fireEvent.scroll(caixa);
    rerender(<AssistantPanel {...props} turns={[...turnos, chamada('c', null, false)]} loading />);
    expect(caixa.scrollTop).toBe(1000);
  });
});

describe('Compositor', () => {
  function Controlado({ onAsk }: { onAsk: () => void }) {
    const [draft, setDraft] = useState('');
    return <AssistantPanel {...propsPadrao({ draft, onDraftChange: setDraft, onAsk })} />;
  }

  it('asks on Enter, breaks the line on Shift+Enter and ignores Enter on a blank draft', async () => {
    const onAsk = vi.fn();
    render(<Controlado onAsk={onAsk} />);
    const caixa = screen.getByRole('textbox', { name: 'Question for the assistant' });
    expect(caixa).toHaveAttribute('placeholder', 'Why is this column empty?');
    expect(screen.getByRole('button', { name: 'Ask' })).toBeDisabled();
    await userEvent.type(caixa, '   {Enter}');
    expect(caixa).toHaveValue('   ');
    expect(onAsk).not.toHaveBeenCalled();
    await userEvent.type(caixa, 'um{Shift>}{Enter}{/Shift}dois{Enter}');
    expect(caixa).toHaveValue('   um\ndois');
    expect(onAsk).toHaveBeenCalledOnce();
    await userEvent.click(screen.getByRole('button', { name: 'Ask' }));
    expect(onAsk).toHaveBeenCalledTimes(2);
  });

  it('shows a connect button for an assistant without an account', async () => {
    const { props, rerender } = painel({ assistant: { ...CLAUDE, vinculo: { estado: 'ausente' } } });
    expect(screen.getByText('Link an account to ask')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Connect' }));
    expect(props.onConnect).toHaveBeenCalledOnce();
    rerender(<AssistantPanel {...props} connecting />);
    expect(screen.getByRole('button', { name: 'Connecting…' })).toHaveAttribute('aria-busy', 'true');
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('shows the install steps of an assistant that is not installed', () => {
    painel({ assistant: { ...CLAUDE, instalado: false } });
    expect(screen.getByText('Not installed')).toBeInTheDocument();
    expect(screen.getByText('How to install Claude Code')).toBeInTheDocument();
    const passos = within(screen.getByRole('list')).getAllByRole('listitem');
    expect(passos.map((p) => p.querySelector('code')?.textContent)).toEqual(['npm install -g x', 'x login']);
    expect(screen.getByRole('button', { name: 'Copy step 2' })).toHaveTextContent('Copy');
    expect(screen.getByText('Then reopen Corvalen.')).toBeInTheDocument();
    expect(screen.queryByText('Connected as ana@exemplo.com')).toBeNull();
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('shows a hint for an assistant that is not installed and has no install lines', () => {
    painel({ assistant: { ...CLAUDE, instalado: false, instalacao: [] } });
    expect(screen.getByText('Not installed')).toBeInTheDocument();
    expect(screen.getByText('Install the Claude Code CLI and reopen the tool.')).toBeInTheDocument();
  });
});

describe('turns on screen', () => {
  const HOSTIL = 'veja <img src=x onerror="window.__invadido=1"> e <script>window.__invadido=2</script>';

  it('draws the question, the failure and the empty answer', () => {
    painel({
      turns: [
        { kind: 'pergunta', id: 'p-1', texto: 'por que?' },
        { kind: 'falha', id: 'f-1', mensagem: 'sem rede' },
        { kind: 'falha', id: 'f-2', mensagem: '' },
        { kind: 'resposta', id: 'r-1', texto: '  \n ' },
      ],
    });
    expect(screen.getByText('por que?')).toHaveTextContent(/^Youpor que\?$/);
    const falhas = screen.getAllByRole('alert');
    expect(falhas.map((f) => f.textContent)).toEqual([
      'The assistant stopped before answering — sem rede',
      'The assistant stopped before answering',
    ]);
    expect(screen.getByText('The assistant finished without answering')).toBeInTheDocument();
  });

  it('draws an answer with SQL, a table, a chart and prose that looks like markup, all as text', async () => {
    const resposta = [
      HOSTIL,
      '```sql',
      'SELECT loja FROM visitas;',
      '```',
      '| loja | <b>n</b> |',
      '|---|---|',
      '| Centro | 3 |',
      '```chart',
      JSON.stringify({
        tipo: 'barra',
        titulo: '<i>t</i>',
        rotulos: ['<u>a</u>'],
        series: [
          { nome: '<s>x</s>', valores: [1] },
          { nome: 'y', valores: [2] },
        ],
      }),
      '```',
    ].join('\n');
    const { props, container } = painel({ turns: [{ kind: 'resposta', id: 'r-2', texto: resposta }] });
    expect(container.querySelector('img, script, b, i, u, s')).toBeNull();
    expect((window as { __invadido?: number }).__invadido).toBeUndefined();
    expect(screen.getByText(HOSTIL)).toBeInTheDocument();
    // The shared grid's header holds the name and its type tag.
    expect(screen.getByRole('columnheader', { name: /^<b>n<\/b>/ })).toBeInTheDocument();
    expect(screen.getByRole('cell', { name: 'Centro' })).toBeInTheDocument();
    expect(screen.getByRole('img', { name: '<i>t</i>' })).toBeInTheDocument();
    expect(screen.getByText('<s>x</s>')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Open in a query tab' }));
    expect(props.onOpenInTab).toHaveBeenCalledWith('SELECT loja FROM visitas;', null);
  });

  it('draws a 100 000-row answer table within its box and says how many rows it leaves out', () => {
    const linhas = Array.from({ length: 100_000 }, (_, i) => `| ${i} | ${'x'.repeat(20)} |`);
    const texto = ['Resultado:', '| n | texto |', '|---|---|', ...linhas, 'Fim.'].join('\n');
    painel({ turns: [{ kind: 'resposta', id: 'r-3', texto }] });
    const desenhadas = document.querySelectorAll('.cvl-grid tbody tr:not(.cvl-grid__espaco)').length;
    expect(desenhadas).toBeGreaterThan(0);
    expect(desenhadas).toBeLessThan(200);
    expect(screen.getByText('99,000 more rows are not shown')).toBeInTheDocument();
    expect(screen.getByText('Fim.')).toBeInTheDocument();
  });

  it('shows the first characters of an answer of megabytes and says how many it leaves out', () => {
    const texto = 'a'.repeat(3_000_000);
    painel({ turns: [{ kind: 'resposta', id: 'r-4', texto }] });
    expect(document.querySelector('.cvl-turno__texto')?.textContent).toHaveLength(100_001);
    expect(screen.getByText('2,900,000 more characters of the answer are not shown')).toBeInTheDocument();
  });

  it('shows a page result as its row count and rows, and any other result as its text', () => {
    const pagina = JSON.stringify({ columns: [{ name: 'total', type: 'INTEGER' }], rows: [[2], [5]], total: 2 });
    const { container } = painel({
      turns: [
        chamada('a', 'app/databases/um.db', false, pagina),
        chamada('b', 'app/databases/um.db', true, '{"linhasAfetadas":1}'),
      ],
    });
    const [leitura, escrita] = [...container.querySelectorAll('.cvl-ferramenta')];
    expect(leitura!.tagName.toLowerCase()).toBe('details');
    expect(within(leitura as HTMLElement).getByText('2 rows')).toBeInTheDocument();
    const valores = within(leitura as HTMLElement)
      .getAllByRole('cell', { hidden: true })
      .filter((c) => !c.classList.contains('cvl-grid__numero'));
    expect(valores.map((c) => c.textContent)).toEqual(['2', '5']);
    expect(within(leitura as HTMLElement).getByText('um.db')).toHaveAttribute('title', 'app/databases/um.db');
    expect(escrita!.className).toContain('cvl-ferramenta--escrita');
    expect(within(escrita as HTMLElement).getByText('write')).toBeInTheDocument();
    expect(within(escrita as HTMLElement).getByText('{"linhasAfetadas":1}')).toBeInTheDocument();
  });

  it('draws a call without SQL or page as its summary line alone', () => {
    const { container } = painel({
      turns: [
        { kind: 'ferramenta', id: 'x', nome: 'contexto_atual', banco: null, sql: null, escrita: false, resumo: '' },
      ],
    });
    const registro = container.querySelector('.cvl-ferramenta')!;
    expect(registro.tagName.toLowerCase()).toBe('div');
    expect(registro).toHaveTextContent(/^contexto_atual$/);
  });
});

describe('BotaoCopiar', () => {
  it('copies the SQL and says so once the copy succeeded', async () => {
    const escrever = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: escrever } });
    painel({ turns: [{ kind: 'resposta', id: 'r-3', texto: '```\nSELECT 2\n```' }] });
    await userEvent.click(screen.getByRole('button', { name: 'Copy' }));
    expect(escrever).toHaveBeenCalledWith('SELECT 2');
    expect(await screen.findByRole('button', { name: 'Copied' })).toBeInTheDocument();
  });
});
