import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Tabs, type DescritorDeAba } from './Tabs';

describe('Tabs', () => {
  it('tabs wrap with the arrows and close on middle click', () => {
    const abas: DescritorDeAba[] = ['1', '2', '3', '4'].map((id) => ({
      id,
      kind: 'table',
      label: `t${id}`,
      hint: `h${id}`,
      status: 'idle',
    }));
    const selecionar = vi.fn();
    const fechar = vi.fn();
    render(
      <Tabs tabs={abas} activeId="4" onSelect={selecionar} onClose={fechar} closeLabel="Close tab" label="Tabs" />,
    );
    fireEvent.keyDown(screen.getByRole('tab', { selected: true }), { key: 'ArrowRight' });
    expect(selecionar).toHaveBeenCalledWith('1');
    fireEvent(screen.getByText('h2'), new MouseEvent('auxclick', { bubbles: true, button: 1 }));
    fireEvent(screen.getByText('t3'), new MouseEvent('auxclick', { bubbles: true, button: 1 }));
    fireEvent.click(screen.getByRole('button', { name: 'Close tab: t1' }));
    expect(fechar.mock.calls).toEqual([['2'], ['3'], ['1']]);
  });
});
