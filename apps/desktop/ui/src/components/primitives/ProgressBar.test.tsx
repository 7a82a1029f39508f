import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ProgressBar } from './ProgressBar';

describe('ProgressBar', () => {
  it('a progress bar is determinate only with a total', () => {
    const { rerender } = render(<ProgressBar label="p" value={3} max={12} />);
    const barra = screen.getByRole('progressbar');
    expect(barra).toHaveAttribute('aria-valuenow', '3');
    expect(barra.querySelector('span')).toHaveStyle({ width: '25%' });
    rerender(<ProgressBar label="p" />);
    expect(screen.getByRole('progressbar')).not.toHaveAttribute('aria-valuenow');
  });
});
