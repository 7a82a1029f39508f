import { useTranslation } from 'react-i18next';
import { Button } from '../../primitives/Button';
import { BotaoCopiar } from './BotaoCopiar';

// SQL from an answer: shown, copied or opened in a new query tab, never run from here.
export function BlocoDeSql({ sql, onAbrirNaAba }: { sql: string; onAbrirNaAba: (sql: string) => void }) {
  const { t } = useTranslation();
  return (
    <div className="cvl-bloco-sql">
      <pre className="cvl-bloco-sql__codigo">{sql}</pre>
      <div className="cvl-bloco-sql__acoes">
        <Button onClick={() => onAbrirNaAba(sql)}>{t('assistant.openInTab')}</Button>
        <BotaoCopiar texto={sql} />
      </div>
    </div>
  );
}
