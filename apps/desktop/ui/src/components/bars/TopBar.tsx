import { useTranslation } from 'react-i18next';
import { mensagemDoErro } from '../errors/mensagemDoErro';
import { IconeBanco } from '../primitives/icones';
import { SegmentedControl } from '../primitives/SegmentedControl';
import { ThemeToggle } from './ThemeToggle';

export type Fonte = 'device' | 'file';

export function TopBar({
  source,
  onSourceChange,
  deviceLabel,
  deviceError,
  fileLabel,
}: {
  source: Fonte;
  onSourceChange: (source: Fonte) => void;
  deviceLabel?: string | null;
  // Why there is no device (the device list failed): shown instead of "no device".
  deviceError?: unknown;
  fileLabel?: string | null;
}) {
  const { t } = useTranslation();
  const modoArquivo = source === 'file';
  const estado = modoArquivo
    ? (fileLabel ?? t('file.none'))
    : deviceLabel
      ? `${deviceLabel} · ${t('device.debugging')}`
      : deviceError
        ? mensagemDoErro(t, deviceError).titulo
        : t('device.none');
  const apagado = modoArquivo || Boolean(deviceLabel);
  return (
    <header className="cvl-card cvl-topbar">
      <div className="cvl-topbar__brand">
        <span className="cvl-topbar__logo">
          <IconeBanco width={18} height={18} />
        </span>
        <span className="cvl-topbar__names">
          <strong>{t('app.name')}</strong>
          <small>{t('app.kind')}</small>
        </span>
      </div>
      <SegmentedControl
        label={t('source.device')}
        value={source}
        onChange={(valor) => onSourceChange(valor === 'file' ? 'file' : 'device')}
        options={[
          { value: 'device', label: t('source.device') },
          { value: 'file', label: t('source.file') },
        ]}
      />
      <p className={`cvl-topbar__state${apagado ? ' is-muted' : ' is-accent'}`} data-testid="estado">
        <span className="cvl-topbar__dot" aria-hidden="true" />
        <span>{estado}</span>
      </p>
      <ThemeToggle />
    </header>
  );
}
