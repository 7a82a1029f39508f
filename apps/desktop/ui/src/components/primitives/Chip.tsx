import type { ReactNode } from 'react';

export function Chip({
  tone = 'neutral',
  onClick,
  children,
}: {
  tone?: 'neutral' | 'accent';
  onClick?: () => void;
  children: ReactNode;
}) {
  const classe = `cvl-chip cvl-chip--${tone}`;
  return onClick ? (
    <button type="button" className={classe} onClick={onClick}>
      {children}
    </button>
  ) : (
    <span className={classe}>{children}</span>
  );
}
