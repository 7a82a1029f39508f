import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Button } from '../primitives/Button';

export const FALHA_SEM_OBJETO = 'falha sem objeto de erro';

interface Props {
  regiao: string;
  onErro: (erro: unknown, pilhaDeComponentes: string | null) => void;
  titulo: string;
  detalhe: string;
  tentarDeNovo: string;
  children: ReactNode;
}

interface Estado {
  erro: unknown;
  temErro: boolean;
}

// Catches a failure while drawing its children and shows a notice in their place, so the rest
// of the window keeps working.
export class Contencao extends Component<Props, Estado> {
  override state: Estado = { erro: null, temErro: false };

  static getDerivedStateFromError(erro: unknown): Estado {
    return { erro: erro ?? new Error(FALHA_SEM_OBJETO), temErro: true };
  }

  override componentDidCatch(erro: unknown, info: ErrorInfo): void {
    this.props.onErro(erro ?? new Error(FALHA_SEM_OBJETO), info.componentStack ?? null);
  }

  override render() {
    if (!this.state.temErro) return this.props.children;
    return (
      <section className="cvl-card cvl-contencao" role="alert" data-regiao={this.props.regiao}>
        <p className="cvl-contencao__titulo">{this.props.titulo}</p>
        <p className="cvl-contencao__detalhe">{this.props.detalhe}</p>
        <Button onClick={() => this.setState({ erro: null, temErro: false })}>{this.props.tentarDeNovo}</Button>
      </section>
    );
  }
}
