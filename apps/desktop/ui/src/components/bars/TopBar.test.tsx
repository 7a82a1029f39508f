import { render, screen } from '@testing-library/react';
import { beforeAll, describe, expect, it } from 'vitest';
import { iniciarTraducoes } from '../../test/ajuda';
import { TopBar } from './TopBar';

beforeAll(() => iniciarTraducoes());

describe('TopBar', () => {
  it.each([
    ['device', 'Samsung S23', null, 'Samsung S23 · debugging enabled'],
    ['device', null, null, 'No device connected'],
    ['file', null, null, 'No file open'],
    ['file', null, 'a.db', 'a.db'],
  ] as const)('top bar in %s mode shows its state', (source, deviceLabel, fileLabel, texto) => {
    render(<TopBar source={source} onSourceChange={() => undefined} deviceLabel={deviceLabel} fileLabel={fileLabel} />);
    expect(screen.getByTestId('estado')).toHaveTextContent(texto);
  });
});
