import { useTranslation } from 'react-i18next';
import type { SituacaoDoAssistente } from '../../../repository/contrato';
import { IconeDoAssistente } from './IconeDoAssistente';

// One button per configured assistant at the right edge; a click opens its panel or, when it is open,
// closes it.
export function AssistantRail({
  assistants,
  activeId,
  onSelect,
}: {
  assistants: readonly SituacaoDoAssistente[];
  activeId: string | null;
  onSelect: (id: string | null) => void;
}) {
  const { t } = useTranslation();
  return (
    <nav className="cvl-card cvl-rail" aria-label={t('assistant.rail')}>
      {assistants.length === 0 ? (
        <p className="cvl-rail__nenhum">{t('assistant.none')}</p>
      ) : (
        assistants.map((a) => {
          const ativo = a.id === activeId;
          return (
            <button
              key={a.id}
              type="button"
              className={`cvl-rail__botao${a.instalado ? '' : ' cvl-rail__botao--ausente'}`}
              aria-pressed={ativo}
              aria-label={t('assistant.open', { name: a.nome })}
              title={a.nome}
              onClick={() => onSelect(ativo ? null : a.id)}
            >
              <IconeDoAssistente icone={a.icone} nome={a.nome} />
            </button>
          );
        })
      )}
    </nav>
  );
}
