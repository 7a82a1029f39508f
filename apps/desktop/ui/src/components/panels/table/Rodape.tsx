import { useTranslation } from 'react-i18next';

// A panel's footer: what is shown at the left, the time the backend took at the right.
export function Rodape({ texto, elapsedMs }: { texto: string; elapsedMs: number }) {
  const { t } = useTranslation();
  return (
    <footer className="cvl-painel__rodape">
      <span>{texto}</span>
      <span>{t('query.elapsed', { ms: elapsedMs })}</span>
    </footer>
  );
}
