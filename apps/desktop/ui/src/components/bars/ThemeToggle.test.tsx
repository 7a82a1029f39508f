import { fireEvent, render, screen } from '@testing-library/react';
import { beforeAll, describe, expect, it } from 'vitest';
import { iniciarTraducoes } from '../../test/ajuda';
import { CHAVE_DO_TEMA } from '../../theme/tema';
import { ThemeToggle } from './ThemeToggle';

beforeAll(() => iniciarTraducoes());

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
