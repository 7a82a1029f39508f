import { Fragment, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { DataTable } from '../../grid/DataTable';
import { BlocoDeSql } from './BlocoDeSql';
import { Grafico } from './Grafico';
import { RegistroDeFerramenta } from './RegistroDeFerramenta';
import { limitarResposta, partirResposta } from './resposta';
import { colunasDeTexto, type Turno } from './turnos';

function Resposta({ texto, onAbrirNaAba }: { texto: string; onAbrirNaAba: (sql: string) => void }) {
  const { t } = useTranslation();
  const resposta = useMemo(() => limitarResposta(partirResposta(texto)), [texto]);
  if (texto.trim() === '')
    return <p className="cvl-turno cvl-turno--resposta cvl-muted">{t('assistant.emptyAnswer')}</p>;
  return (
    <div className="cvl-turno cvl-turno--resposta">
      {resposta.partes.map(({ parte, linhasOmitidas }, i) => {
        switch (parte.tipo) {
          case 'sql':
            return <BlocoDeSql key={i} sql={parte.conteudo} onAbrirNaAba={onAbrirNaAba} />;
          case 'grafico':
            return <Grafico key={i} spec={parte.spec} />;
          case 'tabela':
            return (
              <Fragment key={i}>
                <div className="cvl-rolagem cvl-rolagem--340">
                  <DataTable columns={colunasDeTexto(parte.colunas)} rows={parte.linhas} offset={0} t={t} />
                </div>
                {linhasOmitidas > 0 && (
                  <p className="cvl-turno__omitido cvl-muted">
                    {t('assistant.rowsLeftOut', { count: linhasOmitidas })}
                  </p>
                )}
              </Fragment>
            );
          case 'texto':
            return (
              <p key={i} className="cvl-turno__texto">
                {parte.conteudo}
              </p>
            );
        }
      })}
      {resposta.caracteresOmitidos > 0 && (
        <p className="cvl-turno__omitido cvl-muted">
          {t('assistant.textLeftOut', { count: resposta.caracteresOmitidos })}
        </p>
      )}
    </div>
  );
}

export function TurnoNaTela({ turno, onAbrirNaAba }: { turno: Turno; onAbrirNaAba: (sql: string) => void }) {
  const { t } = useTranslation();
  switch (turno.kind) {
    case 'pergunta':
      return (
        <p className="cvl-turno cvl-turno--pergunta">
          <span className="cvl-label">{t('assistant.you')}</span>
          {turno.texto}
        </p>
      );
    case 'ferramenta':
      return (
        <RegistroDeFerramenta
          nome={turno.nome}
          banco={turno.banco}
          sql={turno.sql}
          escrita={turno.escrita}
          resumo={turno.resumo}
        />
      );
    case 'falha':
      return (
        <p className="cvl-turno cvl-turno--falha" role="alert">
          {t('assistant.failed')}
          {turno.mensagem !== '' && ` — ${turno.mensagem}`}
        </p>
      );
    case 'resposta':
      return <Resposta texto={turno.texto} onAbrirNaAba={onAbrirNaAba} />;
    case 'restaurado':
      return (
        <p className="cvl-turno cvl-turno--restaurado" role="status">
          {t('assistant.undone', { name: turno.nome })}
        </p>
      );
  }
}
