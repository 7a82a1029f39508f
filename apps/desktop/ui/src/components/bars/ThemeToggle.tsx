import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { aplicarTema, proximoTema, temaGuardado, temaInicial, type Tema } from '../../theme/tema';
import { Button } from '../primitives/Button';
import { IconeLua, IconeSol } from '../primitives/icones';

export function ThemeToggle() {
  const { t } = useTranslation();
  const [tema, setTema] = useState<Tema>(() => temaInicial(temaGuardado()));
  const proximo = proximoTema(tema);
  const trocar = () => {
    aplicarTema(proximo);
    setTema(proximo);
  };
  return (
    <Button
      variant="ghost"
      iconOnly
      className="cvl-theme-toggle"
      aria-label={proximo === 'dark' ? t('theme.toDark') : t('theme.toLight')}
      title={proximo === 'dark' ? t('theme.toDark') : t('theme.toLight')}
      aria-pressed={tema === 'dark'}
      onClick={trocar}
    >
      {tema === 'dark' ? <IconeSol /> : <IconeLua />}
    </Button>
  );
}
