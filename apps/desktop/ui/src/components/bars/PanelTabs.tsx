import { useTranslation } from 'react-i18next';
import { Button } from '../primitives/Button';
import { IconeMais } from '../primitives/icones';
import { Tabs, type DescritorDeAba } from '../primitives/Tabs';

export interface AbasDoPainel {
  tabs: readonly DescritorDeAba[];
  activeTab: string | null;
  onSelectTab: (id: string) => void;
  onCloseTab: (id: string) => void;
  onNewQuery: () => void;
  canQuery: boolean;
}

export function PanelTabs({ tabs, activeTab, onSelectTab, onCloseTab, onNewQuery, canQuery }: AbasDoPainel) {
  const { t } = useTranslation();
  return (
    <div className="cvl-panel-tabs">
      <Tabs
        tabs={tabs}
        activeId={activeTab}
        onSelect={onSelectTab}
        onClose={onCloseTab}
        closeLabel={t('query.close')}
        label={t('sidebar.title')}
      />
      <Button variant="ghost" disabled={!canQuery} onClick={onNewQuery}>
        <IconeMais width={14} height={14} />
        {t('query.new')}
      </Button>
    </div>
  );
}
