import { fireEvent, render, screen } from '@testing-library/react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { CvlError } from '../../erros/CvlError';
import { iniciarTraducoes } from '../../test/ajuda';
import { AvisoDeAtualizacao } from './AvisoDeAtualizacao';

beforeAll(() => iniciarTraducoes());

describe('AvisoDeAtualizacao', () => {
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
