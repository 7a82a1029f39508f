import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { Table } from '../../../repository/contrato';
import { SqlEditor } from './SqlEditor';

const TABELAS: Table[] = [
  { name: 'users', rowCount: 1, columns: [{ name: 'name', type: 'TEXT', primaryKey: false }] },
  { name: 'usage', rowCount: 1, columns: [] },
];

function Editor({ inicial = '', onRun = () => undefined }: { inicial?: string; onRun?: () => void }) {
  const [sql, setSql] = useState(inicial);
  return (
    <>
      <SqlEditor
        value={sql}
        onChange={setSql}
        onRun={onRun}
        tables={TABELAS}
        label="SQL query"
        placeholder=""
        suggestionsLabel="Suggestions"
      />
      <output data-testid="sql">{sql}</output>
    </>
  );
}

function digitar(area: HTMLElement, texto: string, cursor = texto.length) {
  fireEvent.change(area, { target: { value: texto, selectionStart: cursor, selectionEnd: cursor } });
}

function opcoes() {
  return screen.queryAllByRole('option').map((o) => o.textContent);
}

describe('SqlEditor', () => {
  it('suggests tables after FROM, moves the highlight with wrapping and completes with Tab', () => {
    render(<Editor />);
    const area = screen.getByRole('combobox', { name: 'SQL query' });
    digitar(area, 'SELECT * FROM us');
    expect(opcoes()).toEqual(['users', 'usage']);
    expect(screen.getByRole('option', { selected: true })).toHaveTextContent('users');
    fireEvent.keyDown(area, { key: 'ArrowUp' });
    expect(screen.getByRole('option', { selected: true })).toHaveTextContent('usage');
    fireEvent.keyDown(area, { key: 'ArrowDown' });
    fireEvent.keyDown(area, { key: 'Tab' });
    expect(screen.getByTestId('sql')).toHaveTextContent('SELECT * FROM users');
    expect((area as HTMLTextAreaElement).selectionStart).toBe('SELECT * FROM users'.length);
    expect(opcoes()).toEqual([]);
  });

  it('after Escape the list stays closed until the next typed change', () => {
    render(<Editor />);
    const area = screen.getByRole('combobox');
    digitar(area, 'SELECT * FROM us');
    fireEvent.keyDown(area, { key: 'Escape' });
    expect(opcoes()).toEqual([]);
    digitar(area, 'SELECT * FROM use');
    expect(opcoes()).toEqual(['users']);
  });

  it('Ctrl+Enter or Meta+Enter runs whether the list is open or not; Enter alone does not', () => {
    const rodar = vi.fn();
    render(<Editor onRun={rodar} />);
    const area = screen.getByRole('combobox');
    digitar(area, 'SELECT * FROM us');
    fireEvent.keyDown(area, { key: 'Enter' });
    fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true });
    fireEvent.keyDown(area, { key: 'Escape' });
    fireEvent.keyDown(area, { key: 'Enter', metaKey: true });
    expect(rodar).toHaveBeenCalledTimes(2);
  });

  it('pressing the mouse on an option applies it', () => {
    render(<Editor />);
    const area = screen.getByRole('combobox');
    digitar(area, 'SELECT na FROM users', 9);
    expect(opcoes()).toEqual(['nameusers']);
    fireEvent.mouseDown(screen.getByRole('option'));
    expect(screen.getByTestId('sql')).toHaveTextContent('SELECT name FROM users');
  });
});
