import { useTranslation } from 'react-i18next';
import { Button } from '../primitives/Button';

export function FileBar({ path, opening, onOpen }: { path?: string | null; opening: boolean; onOpen: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="cvl-card cvl-bar">
      <Button variant="primary" loading={opening} onClick={onOpen}>
        {t('file.open')}
      </Button>
      <span className="cvl-bar__info cvl-bar__path" title={path ?? undefined}>
        <bdi>{path ?? t('file.none')}</bdi>
      </span>
    </div>
  );
}
