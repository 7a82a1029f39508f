import type { ReactNode } from 'react';

export function TypeTag({ children }: { children: ReactNode }) {
  return <span className="cvl-type-tag">{children}</span>;
}
