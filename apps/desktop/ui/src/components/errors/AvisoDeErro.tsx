import { useTranslation } from 'react-i18next';
import { IconeAlerta } from '../primitives/icones';
import { mensagemDoErro } from './mensagemDoErro';

export function AvisoDeErro({ erro }: { erro: unknown }) {
  const { t } = useTranslation();
  const { titulo, dica } = mensagemDoErro(t, erro);
  return (
    <div className="cvl-erro" role="alert">
      <IconeAlerta className="cvl-erro__icone" width={18} height={18} />
      <div>
        <p className="cvl-erro__titulo">{titulo}</p>
        {dica && <p className="cvl-erro__dica">{dica}</p>}
      </div>
    </div>
  );
}
