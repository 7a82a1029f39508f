import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../primitives/Button';

const TEMPO_DE_COPIADO_MS = 1500;

// Copies a text to the system clipboard; says so for a moment once the copy succeeded.
export function BotaoCopiar({ texto, rotulo }: { texto: string; rotulo?: string }) {
  const { t } = useTranslation();
  const [copiado, setCopiado] = useState(false);
  const relogio = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (relogio.current) clearTimeout(relogio.current);
    },
    [],
  );

  const copiar = () => {
    const area = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
    if (!area) return;
    area.writeText(texto).then(
      () => {
        setCopiado(true);
        if (relogio.current) clearTimeout(relogio.current);
        relogio.current = setTimeout(() => setCopiado(false), TEMPO_DE_COPIADO_MS);
      },
      () => undefined,
    );
  };

  return (
    <Button variant="ghost" aria-label={rotulo} onClick={copiar}>
      {copiado ? t('assistant.copied') : t('assistant.copy')}
    </Button>
  );
}
