import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { MockRepository } from '../../repository/MockRepository';
import { iniciarTraducoes, montarAmbiente } from '../../test/ajuda';
import { Regiao } from './Regiao';

beforeAll(() => iniciarTraducoes());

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
    expect(repo.relatos[0]).toMatchObject({
      camada: 'interface',
      classe: 'Quebra',
      motivo: 'Error: falha no desenho',
      fatal: true,
    });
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
