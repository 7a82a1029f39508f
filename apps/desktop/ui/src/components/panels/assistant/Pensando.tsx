import { useTranslation } from 'react-i18next';

// While a question runs: three pulsing dots (still when the user prefers reduced motion).
export function Pensando() {
  const { t } = useTranslation();
  return (
    <div className="cvl-pensando" role="status" aria-label={t('assistant.thinking')}>
      <span className="cvl-pensando__ponto" />
      <span className="cvl-pensando__ponto" />
      <span className="cvl-pensando__ponto" />
    </div>
  );
}
