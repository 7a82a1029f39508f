import { useEffect, useRef, type KeyboardEvent } from 'react';
import { Icone } from './Icone';
import { IconeFechar } from './icones';
import { alvoDaSeta } from './setas';

export interface DescritorDeAba {
  id: string;
  kind: 'table' | 'query';
  label: string;
  hint?: string;
  title?: string;
  status: 'running' | 'idle';
}

export function Tabs({
  tabs,
  activeId,
  onSelect,
  onClose,
  closeLabel,
  label,
}: {
  tabs: readonly DescritorDeAba[];
  activeId: string | null;
  onSelect: (id: string) => void;
  onClose?: (id: string) => void;
  closeLabel: string;
  label: string;
}) {
  const botoes = useRef(new Map<string, HTMLButtonElement>());
  const posicaoAtiva = tabs.findIndex((aba) => aba.id === activeId);

  useEffect(() => {
    if (posicaoAtiva < 0) return;
    const botao = botoes.current.get(tabs[posicaoAtiva]!.id);
    botao?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
    // Only the position and the count matter, not the descriptors' identity.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [posicaoAtiva, tabs.length]);

  const aoTeclar = (evento: KeyboardEvent, posicao: number) => {
    const posicaoDoAlvo = alvoDaSeta(evento.key, posicao, tabs.length);
    if (posicaoDoAlvo === null) return;
    evento.preventDefault();
    const alvo = tabs[posicaoDoAlvo]!;
    onSelect(alvo.id);
    botoes.current.get(alvo.id)?.focus();
  };

  return (
    <div className="cvl-tabs" role="tablist" aria-label={label}>
      {tabs.map((aba, posicao) => {
        const ativa = aba.id === activeId;
        return (
          <div
            key={aba.id}
            className={`cvl-tabs__item${ativa ? ' is-active' : ''}`}
            onAuxClick={(e) => {
              if (e.button === 1 && onClose) {
                e.preventDefault();
                onClose(aba.id);
              }
            }}
          >
            <button
              ref={(elemento) => {
                if (elemento) botoes.current.set(aba.id, elemento);
                else botoes.current.delete(aba.id);
              }}
              type="button"
              role="tab"
              aria-selected={ativa}
              tabIndex={ativa ? 0 : -1}
              title={aba.title ?? aba.label}
              className="cvl-tabs__tab"
              onClick={() => onSelect(aba.id)}
              onKeyDown={(e) => aoTeclar(e, posicao)}
            >
              <Icone kind={aba.kind} status={aba.status} />
              <span className="cvl-tabs__label">{aba.label}</span>
              {aba.hint && <span className="cvl-tabs__hint">{aba.hint}</span>}
            </button>
            {onClose && (
              <button
                type="button"
                className="cvl-tabs__close"
                aria-label={`${closeLabel}: ${aba.label}`}
                onClick={() => onClose(aba.id)}
              >
                <IconeFechar width={12} height={12} />
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}
