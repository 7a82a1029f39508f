import { useRef, type KeyboardEvent, type PointerEvent } from 'react';

export type Lado = 'esquerda' | 'direita';

export function larguraPara(valor: number, d: number, lado: Lado, minimo: number, maximo: number): number {
  const bruta = lado === 'esquerda' ? valor - d : valor + d;
  return Math.min(maximo, Math.max(minimo, Math.round(bruta)));
}

export function Resizer({
  valor,
  minimo,
  maximo,
  padrao,
  lado,
  rotulo,
  onMudar,
}: {
  valor: number;
  minimo: number;
  maximo: number;
  padrao: number;
  lado: Lado;
  rotulo: string;
  onMudar: (largura: number) => void;
}) {
  const inicio = useRef<{ x: number; largura: number } | null>(null);

  const apertar = (e: PointerEvent<HTMLDivElement>) => {
    inicio.current = { x: e.clientX, largura: valor };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const mover = (e: PointerEvent<HTMLDivElement>) => {
    if (!inicio.current) return;
    onMudar(larguraPara(inicio.current.largura, e.clientX - inicio.current.x, lado, minimo, maximo));
  };
  const soltar = (e: PointerEvent<HTMLDivElement>) => {
    inicio.current = null;
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
  };
  const teclar = (e: KeyboardEvent<HTMLDivElement>) => {
    const passo = e.shiftKey ? 64 : 16;
    let largura: number | null = null;
    if (e.key === 'ArrowLeft') largura = larguraPara(valor, -passo, lado, minimo, maximo);
    else if (e.key === 'ArrowRight') largura = larguraPara(valor, passo, lado, minimo, maximo);
    else if (e.key === 'Home') largura = minimo;
    else if (e.key === 'End') largura = maximo;
    if (largura === null) return;
    e.preventDefault();
    onMudar(largura);
  };

  return (
    <div
      className={`cvl-resizer cvl-resizer--${lado}`}
      role="separator"
      aria-orientation="vertical"
      aria-label={rotulo}
      aria-valuenow={valor}
      aria-valuemin={minimo}
      aria-valuemax={maximo}
      tabIndex={0}
      onPointerDown={apertar}
      onPointerMove={mover}
      onPointerUp={soltar}
      onPointerCancel={soltar}
      onKeyDown={teclar}
      onDoubleClick={() => onMudar(padrao)}
    />
  );
}
