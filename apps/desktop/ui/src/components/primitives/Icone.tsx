import { IconeCodigo, IconeTabela } from './icones';

export function Icone({ kind, status }: { kind: string; status?: 'running' | 'idle' }) {
  if (status === 'running') return <span className="cvl-spinner cvl-spinner--ring" aria-hidden="true" />;
  if (kind === 'table') return <IconeTabela width={14} height={14} />;
  if (kind === 'query') return <IconeCodigo width={14} height={14} />;
  return <span className="cvl-dot" aria-hidden="true" />;
}
