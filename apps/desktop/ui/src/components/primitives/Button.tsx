import type { ButtonHTMLAttributes, MouseEvent } from 'react';
import { Spinner } from './Spinner';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: 'primary' | 'secondary' | 'ghost' | 'icon';
  loading?: boolean;
  iconOnly?: boolean;
}

export function Button({
  variant = 'secondary',
  loading = false,
  iconOnly = false,
  className,
  children,
  onClick,
  type = 'button',
  ...rest
}: ButtonProps) {
  const classes = ['cvl-button', `cvl-button--${variant}`, iconOnly ? 'cvl-button--icon-only' : '', className ?? '']
    .filter(Boolean)
    .join(' ');
  const aoClicar = (evento: MouseEvent<HTMLButtonElement>) => {
    if (loading) {
      evento.preventDefault();
      return;
    }
    onClick?.(evento);
  };
  return (
    <button {...rest} type={type} className={classes} aria-busy={loading || undefined} onClick={aoClicar}>
      {loading && <Spinner />}
      {loading && iconOnly ? null : children}
    </button>
  );
}
