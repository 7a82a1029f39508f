import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Resizer } from './Resizer';

describe('Resizer', () => {
  it('the resizer of a left edge widens with ArrowLeft and stops at its bounds', () => {
    const mudar = vi.fn();
    const props = {
      minimo: 280,
      maximo: 720,
      padrao: 360,
      lado: 'esquerda' as const,
      rotulo: 'Resize',
      onMudar: mudar,
    };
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
});
