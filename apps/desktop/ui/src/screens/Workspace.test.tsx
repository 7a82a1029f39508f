import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { CvlError } from '../erros/CvlError';
import { APARELHO } from '../repository/amostra';
import type { Device } from '../repository/contrato';
import { MockRepository } from '../repository/MockRepository';
import { iniciarTraducoes } from '../test/ajuda';
import { caminhoDaSandbox } from './Workspace';

beforeAll(() => iniciarTraducoes());

describe('Workspace frame', () => {
  it('selects the first device, scans it and publishes the visible databases', async () => {
    const repo = new MockRepository();
    render(<App repository={repo} />);
    await screen.findByText('Samsung Galaxy S23 · debugging enabled');
    await screen.findByText('8 databases in /data/data');
    await waitFor(() => expect(repo.bancosVisiveis).toHaveLength(8));
    fireEvent.change(screen.getByRole('combobox', { name: 'Package' }), { target: { value: 'com.exemplo.loja' } });
    await screen.findByText('2 databases in /data/data/com.exemplo.loja');
    await waitFor(() => expect(repo.bancosVisiveis).toHaveLength(2));
  });

  it('shows a failed scan in the main panel', async () => {
    const repo = new MockRepository();
    vi.spyOn(repo, 'scanDevice').mockRejectedValue(new CvlError('not_debuggable'));
    render(<App repository={repo} />);
    expect(await screen.findByText('Release builds do not expose /data/data. Install the debug variant and rescan.')).toBeInTheDocument();
  });

  it('hides a postponed update until another version is offered', async () => {
    const repo = new MockRepository({ atualizacao: '2.0.0' });
    render(<App repository={repo} />);
    await screen.findByText('Version 2.0.0 is available.');
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.queryByText('Version 2.0.0 is available.')).toBeNull();
  });

  it('opens a local file in file mode', async () => {
    render(<App repository={new MockRepository()} />);
    fireEvent.click(screen.getByRole('radio', { name: '.db file' }));
    expect(screen.getAllByText('No file open')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Open .db file' }));
    expect(await screen.findByText('/home/usuario/Documentos/exemplo.db')).toBeInTheDocument();
    expect(screen.getByTestId('estado')).toHaveTextContent('exemplo.db');
  });

  it.each([
    ['android', '', '/data/data'],
    ['android', 'com.a.b', '/data/data/com.a.b'],
    ['ios', '', 'appDataContainer'],
    ['ios', 'com.a.b', 'appDataContainer/com.a.b'],
  ] as const)('sandbox path of %s with filter %j', (platform, filtro, esperado) => {
    const aparelho: Device = { ...APARELHO, platform };
    expect(caminhoDaSandbox(aparelho, filtro)).toBe(esperado);
  });
});
