import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import i18next from 'i18next';
import { useState } from 'react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { CvlError } from '../erros/CvlError';
import { MockRepository } from '../repository/MockRepository';
import { iniciarTraducoes, montarAmbiente } from '../test/ajuda';
import { CHAVE_DO_TEMA } from '../theme/tema';
import { AvisoDeAtualizacao } from './AvisoDeAtualizacao';
import { AvisoDeErro } from './AvisoDeErro';
import { mensagemDoErro } from './mensagemDoErro';
import { ProgressBar } from './ProgressBar';
import { Regiao } from './Regiao';
import { Resizer } from './Resizer';
import { SegmentedControl } from './SegmentedControl';
import { Tabs, type DescritorDeAba } from './Tabs';
import { ThemeToggle } from './ThemeToggle';
import { TopBar } from './TopBar';

beforeAll(() => iniciarTraducoes());

const t = (...args: Parameters<typeof i18next.t>) => i18next.t(...args);

describe('mensagemDoErro', () => {
  it.each([
    ['a sql error with its message', new CvlError('sql', { message: 'no such table: x' }), 'SQL error: no such table: x', null],
    ['a sql error without message', new CvlError('sql'), 'SQL error: ', null],
    [
      'unsupported_dialect with a suggestion',
      new CvlError('unsupported_dialect', { construcao: 'TOP', sugestao: 'SELECT … LIMIT 5' }),
      "TOP is T-SQL (SQL Server); SQLite doesn't have it. Use LIMIT.",
      'Try: SELECT … LIMIT 5',
    ],
    ['unsupported_dialect without one', new CvlError('unsupported_dialect', { construcao: 'TOP' }), "TOP is T-SQL (SQL Server); SQLite doesn't have it. Use LIMIT.", null],
    ['not_debuggable', new CvlError('not_debuggable'), 'This app is not debuggable', 'Release builds do not expose /data/data. Install the debug variant and rescan.'],
    ['a plain error', new Error('quebrou'), 'Unexpected internal error', 'quebrou'],
    ['a text', 'falhou', 'Unexpected internal error', 'falhou'],
  ])('%s', (_nome, erro, titulo, dica) => {
    expect(mensagemDoErro(t as never, erro)).toEqual({ titulo, dica });
  });

  it('renders data as text, never as markup', () => {
    render(<AvisoDeErro erro={new CvlError('sql', { message: '<img src=x onerror=alert(1)>' })} />);
    expect(screen.getByRole('alert')).toHaveTextContent('SQL error: <img src=x onerror=alert(1)>');
    expect(document.querySelector('img')).toBeNull();
  });
});

function Quebra({ quebrar }: { quebrar: boolean }): never | string {
  if (quebrar) throw new Error('falha no desenho');
  return 'desenhado';
}

describe('Regiao', () => {
  it('contains a failure, reports it as fatal and draws again on try again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const repo = new MockRepository();
    const { wrapper: Ambiente } = montarAmbiente(repo);
    function Tela() {
      const [quebrar, setQuebrar] = useState(true);
      return (
        <>
          <button onClick={() => setQuebrar(false)}>consertar</button>
          <Regiao nome="Sidebar">
            <Quebra quebrar={quebrar} />
          </Regiao>
          <p>resto da tela</p>
        </>
      );
    }
    render(
      <Ambiente>
        <Tela />
      </Ambiente>,
    );
    const aviso = screen.getByRole('alert');
    expect(aviso).toHaveAttribute('data-regiao', 'Sidebar');
    expect(aviso).toHaveTextContent('This part of the screen failed');
    expect(screen.getByText('resto da tela')).toBeInTheDocument();
    await waitFor(() => expect(repo.relatos).toHaveLength(1));
    expect(repo.relatos[0]).toMatchObject({ camada: 'interface', classe: 'Quebra', motivo: 'Error: falha no desenho', fatal: true });
    fireEvent.click(screen.getByText('consertar'));
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('desenhado')).toBeInTheDocument();
  });

  it('stands a failure without an error value for an error', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const repo = new MockRepository();
    const { wrapper: Ambiente } = montarAmbiente(repo);
    function SemValor(): never {
      throw undefined;
    }
    render(
      <Ambiente>
        <Regiao nome="MainPanel">
          <SemValor />
        </Regiao>
      </Ambiente>,
    );
    await waitFor(() => expect(repo.relatos).toHaveLength(1));
    expect(repo.relatos[0]!.motivo).toBe('Error: falha sem objeto de erro');
  });
});

describe('theme', () => {
  it('toggles, persists and labels the next theme', () => {
    window.localStorage.setItem(CHAVE_DO_TEMA, 'violeta');
    render(<ThemeToggle />);
    const botao = screen.getByRole('button', { name: 'Switch to dark mode' });
    expect(botao).toHaveAttribute('aria-pressed', 'false');
    fireEvent.click(botao);
    expect(document.documentElement).toHaveAttribute('data-theme', 'dark');
    expect(window.localStorage.getItem(CHAVE_DO_TEMA)).toBe('dark');
    expect(screen.getByRole('button', { name: 'Switch to light mode' })).toHaveAttribute('aria-pressed', 'true');
  });
});

describe('controls', () => {
  it('the segmented control moves with the arrows, wrapping', () => {
    const mudou = vi.fn();
    render(
      <SegmentedControl
        label="Fonte"
        value="a"
        onChange={mudou}
        options={[
          { value: 'a', label: 'A' },
          { value: 'b', label: 'B' },
        ]}
      />,
    );
    const a = screen.getByRole('radio', { name: 'A' });
    expect(a).toHaveAttribute('tabindex', '0');
    expect(screen.getByRole('radio', { name: 'B' })).toHaveAttribute('tabindex', '-1');
    fireEvent.keyDown(a, { key: 'ArrowLeft' });
    fireEvent.keyDown(a, { key: 'ArrowDown' });
    expect(mudou.mock.calls).toEqual([['b'], ['b']]);
  });

  it('tabs wrap with the arrows and close on middle click', () => {
    const abas: DescritorDeAba[] = ['1', '2', '3', '4'].map((id) => ({ id, kind: 'table', label: `t${id}`, hint: `h${id}`, status: 'idle' }));
    const selecionar = vi.fn();
    const fechar = vi.fn();
    render(<Tabs tabs={abas} activeId="4" onSelect={selecionar} onClose={fechar} closeLabel="Close tab" label="Tabs" />);
    fireEvent.keyDown(screen.getByRole('tab', { selected: true }), { key: 'ArrowRight' });
    expect(selecionar).toHaveBeenCalledWith('1');
    fireEvent(screen.getByText('h2'), new MouseEvent('auxclick', { bubbles: true, button: 1 }));
    fireEvent(screen.getByText('t3'), new MouseEvent('auxclick', { bubbles: true, button: 1 }));
    fireEvent.click(screen.getByRole('button', { name: 'Close tab: t1' }));
    expect(fechar.mock.calls).toEqual([['2'], ['3'], ['1']]);
  });

  it('the resizer of a left edge widens with ArrowLeft and stops at its bounds', () => {
    const mudar = vi.fn();
    const props = { minimo: 280, maximo: 720, padrao: 360, lado: 'esquerda' as const, rotulo: 'Resize', onMudar: mudar };
    const { rerender } = render(<Resizer valor={360} {...props} />);
    const alca = screen.getByRole('separator');
    fireEvent.keyDown(alca, { key: 'ArrowLeft' });
    fireEvent.keyDown(alca, { key: 'ArrowLeft', shiftKey: true });
    fireEvent.keyDown(alca, { key: 'Home' });
    fireEvent.doubleClick(alca);
    rerender(<Resizer valor={710} {...props} />);
    fireEvent.keyDown(alca, { key: 'ArrowLeft' });
    expect(mudar.mock.calls).toEqual([[376], [424], [280], [360], [720]]);
  });

  it('a progress bar is determinate only with a total', () => {
    const { rerender } = render(<ProgressBar label="p" value={3} max={12} />);
    const barra = screen.getByRole('progressbar');
    expect(barra).toHaveAttribute('aria-valuenow', '3');
    expect(barra.querySelector('span')).toHaveStyle({ width: '25%' });
    rerender(<ProgressBar label="p" />);
    expect(screen.getByRole('progressbar')).not.toHaveAttribute('aria-valuenow');
  });
});

describe('bars', () => {
  it.each([
    ['device', 'Samsung S23', null, 'Samsung S23 · debugging enabled'],
    ['device', null, null, 'No device connected'],
    ['file', null, null, 'No file open'],
    ['file', null, 'a.db', 'a.db'],
  ] as const)('top bar in %s mode shows its state', (source, deviceLabel, fileLabel, texto) => {
    render(<TopBar source={source} onSourceChange={() => undefined} deviceLabel={deviceLabel} fileLabel={fileLabel} />);
    expect(screen.getByTestId('estado')).toHaveTextContent(texto);
  });

  it('a failed install shows the error title and both buttons', () => {
    const depois = vi.fn();
    render(
      <AvisoDeAtualizacao
        version="2.0.0"
        onInstall={() => undefined}
        installing={false}
        error={new CvlError('update_failed', { message: 'assinatura invalida' })}
        onLater={depois}
      />,
    );
    expect(screen.getByRole('status')).toHaveTextContent("The update didn't install: assinatura invalida");
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(depois).toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Restart and update' })).toBeEnabled();
  });
});
