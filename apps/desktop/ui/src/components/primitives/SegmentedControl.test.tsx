import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { SegmentedControl } from './SegmentedControl';

describe('SegmentedControl', () => {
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
});
