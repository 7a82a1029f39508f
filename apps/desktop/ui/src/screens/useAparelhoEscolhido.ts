// The device the workspace shows, in device mode, and the device list it is chosen from. The choice is
// adjusted while drawing, so no frame shows a stale one: the first device is taken when none is chosen,
// and a chosen device that left a list that loaded is let go.
import type { Dispatch } from 'react';
import { useDevices } from '../hooks/useDevices';
import type { Acao, Tela } from './tela';

export function useAparelhoEscolhido(tela: Tela, despachar: Dispatch<Acao>) {
  const modoAparelho = tela.source === 'device';
  const aparelhos = useDevices(modoAparelho);
  const lista = aparelhos.data;
  if (modoAparelho && lista && lista.length > 0 && !tela.deviceId) {
    despachar({ tipo: 'aparelho', deviceId: lista[0]!.id });
  } else if (
    modoAparelho &&
    tela.deviceId &&
    aparelhos.isSuccess &&
    lista &&
    !lista.some((a) => a.id === tela.deviceId)
  ) {
    despachar({ tipo: 'aparelho', deviceId: '' });
  }
  const aparelho = modoAparelho ? lista?.find((a) => a.id === tela.deviceId) : undefined;
  return { aparelhos, aparelho };
}
