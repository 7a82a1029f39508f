import { useCallback, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useRelatar } from '../../hooks/useRelatar';
import { Contencao } from './Contencao';

export function Regiao({ nome, children }: { nome: string; children: ReactNode }) {
  const { t } = useTranslation();
  const relatar = useRelatar();
  const aoErrar = useCallback(
    (erro: unknown, pilha: string | null) =>
      relatar(erro, { classe: nome, metodo: 'render', fatal: true, pilhaDeComponentes: pilha ?? undefined }),
    [relatar, nome],
  );
  return (
    <Contencao
      regiao={nome}
      onErro={aoErrar}
      titulo={t('contencao.titulo')}
      detalhe={t('contencao.detalhe')}
      tentarDeNovo={t('contencao.tentar')}
    >
      {children}
    </Contencao>
  );
}
