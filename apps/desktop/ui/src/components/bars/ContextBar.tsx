import { useTranslation } from 'react-i18next';
import { Button } from '../primitives/Button';
import { IconeChevron } from '../primitives/icones';
import { Select, type Opcao } from '../primitives/Select';

export function ContextBar({
  devices,
  deviceId,
  onDeviceChange,
  packages,
  packageId,
  onPackageChange,
  onRescan,
  rescanning,
  databaseCount,
  sandboxPath,
}: {
  devices: readonly Opcao[];
  deviceId: string;
  onDeviceChange: (id: string) => void;
  packages: readonly Opcao[];
  packageId: string;
  onPackageChange: (id: string) => void;
  onRescan: () => void;
  rescanning: boolean;
  databaseCount: number;
  sandboxPath: string;
}) {
  const { t } = useTranslation();
  return (
    <div className="cvl-card cvl-bar">
      <Select label={t('device.select')} value={deviceId} options={devices} onChange={onDeviceChange} width={200} />
      <IconeChevron className="cvl-bar__separator" />
      <Select
        label={t('device.package')}
        value={packageId}
        options={[{ value: '', label: t('device.allPackages') }, ...packages]}
        onChange={onPackageChange}
        width={262}
      />
      <Button loading={rescanning} onClick={onRescan}>
        {t('device.rescan')}
      </Button>
      <span className="cvl-bar__info">{t('device.found', { count: databaseCount, path: sandboxPath })}</span>
    </div>
  );
}
