import type { KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { SituacaoDoAssistente } from '../../../repository/contrato';
import { Button } from '../../primitives/Button';
import { Chip } from '../../primitives/Chip';
import { BotaoCopiar } from './BotaoCopiar';

export function ComoInstalar({ assistant }: { assistant: SituacaoDoAssistente }) {
  const { t } = useTranslation();
  return (
    <div className="cvl-instalar">
      <Chip tone="accent">{t('assistant.notInstalled')}</Chip>
      {assistant.instalacao.length === 0 ? (
        <p className="cvl-instalar__dica">{t('assistant.notInstalledHint', { name: assistant.nome })}</p>
      ) : (
        <>
          <p className="cvl-instalar__titulo">{t('assistant.howToInstall', { name: assistant.nome })}</p>
          <ol className="cvl-instalar__passos">
            {assistant.instalacao.map((linha, i) => (
              <li key={i}>
                <code>{linha}</code>
                <BotaoCopiar texto={linha} rotulo={t('assistant.copyStep', { number: i + 1 })} />
              </li>
            ))}
          </ol>
          <p className="cvl-instalar__dica">{t('assistant.installReopen')}</p>
        </>
      )}
    </div>
  );
}

export interface CompositorProps {
  assistant: SituacaoDoAssistente;
  draft: string;
  onDraftChange: (texto: string) => void;
  onAsk: () => void;
  onCancel: () => void;
  onConnect: () => void;
  connecting: boolean;
  loading: boolean;
}

export function Compositor({
  assistant,
  draft,
  onDraftChange,
  onAsk,
  onCancel,
  onConnect,
  connecting,
  loading,
}: CompositorProps) {
  const { t } = useTranslation();
  if (!assistant.instalado) return <ComoInstalar assistant={assistant} />;
  if (assistant.vinculo.estado === 'ausente') {
    return (
      <div className="cvl-compositor">
        <Button variant="primary" loading={connecting} onClick={onConnect}>
          {connecting ? t('assistant.connecting') : t('assistant.connect')}
        </Button>
      </div>
    );
  }
  const vazio = draft.trim() === '';
  const teclar = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    e.preventDefault();
    if (!vazio && !loading) onAsk();
  };
  return (
    <div className="cvl-compositor">
      <textarea
        className="cvl-compositor__texto"
        rows={3}
        aria-label={t('assistant.composer')}
        placeholder={t('assistant.placeholder')}
        value={draft}
        onChange={(e) => onDraftChange(e.target.value)}
        onKeyDown={teclar}
      />
      {loading ? (
        <Button onClick={onCancel}>{t('assistant.cancel')}</Button>
      ) : (
        <Button variant="primary" disabled={vazio} onClick={onAsk}>
          {t('assistant.ask')}
        </Button>
      )}
    </div>
  );
}
