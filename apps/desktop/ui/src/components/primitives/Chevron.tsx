import { IconeChevron } from './icones';

export function Chevron({ aberto }: { aberto: boolean }) {
  return <IconeChevron className={`cvl-chevron${aberto ? ' is-open' : ''}`} width={14} height={14} />;
}
