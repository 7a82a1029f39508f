import { useTranslation } from 'react-i18next';
import { Button } from '../primitives/Button';
import { mensagemDoErro } from '../errors/mensagemDoErro';

export function AvisoDeAtualizacao({
  version,
  onInstall,
  installing,
  error,
  onLater,
}: {
  version: string;
  onInstall: () => void;
  installing: boolean;
  error?: unknown;
  onLater: () => void;
}) {
  const { t } = useTranslation();
  const texto = error ? mensagemDoErro(t, error).titulo : t('update.available', { version });
  return (
    <div className="cvl-card cvl-update" role="status">
      <span className="cvl-update__texto">{texto}</span>
      <Button variant="ghost" disabled={installing} onClick={onLater}>
        {t('update.later')}
      </Button>
      <Button variant="primary" loading={installing} onClick={onInstall}>
        {installing ? t('update.installing') : t('update.install')}
      </Button>
    </div>
  );
}
