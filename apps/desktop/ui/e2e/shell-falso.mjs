// Runs in the page before its module: a stand-in for the desktop shell's script message handler.
// It answers through the page's delivery function, with JSON texts as arguments, and sends scan
// progress out of order to show that the page puts it back in order. `model` names its one device,
// `packageId` the one application that a scan finds.
export function instalarShellFalso({ model = 'Pixel 8', packageId = 'com.exemplo.app' } = {}) {
  const postadas = [];
  window.__cvl_postadas = postadas;
  const entregar = (tipo, dados) => window.__cvl_entregar(tipo, JSON.stringify(dados));
  const respostas = {
    listar_aparelhos: () => [{ id: 'emulator-5554', model, brand: 'Google', state: 'device' }],
    varrer_aparelho: ({ progresso }) => {
      const canal = progresso.__cvl_canal;
      entregar('canal', { canal, indice: 1, msg: { kind: 'package', packageId, index: 1, total: 1 } });
      entregar('canal', { canal, indice: 0, msg: { kind: 'starting', databases: 1 } });
      return [
        {
          packageId,
          databases: [
            {
              ref: { deviceId: 'emulator-5554', packageId, path: 'databases/app.db', sizeBytes: 4096, sidecars: [] },
              name: 'app.db',
            },
          ],
        },
      ];
    },
    procurar_atualizacao: () => ({ version: '9.9.9' }),
    atualizar_bancos_visiveis: () => null,
    atualizar_contexto: () => null,
  };
  window.webkit = {
    messageHandlers: {
      cvl: {
        postMessage(mensagem) {
          postadas.push(mensagem);
          setTimeout(() => {
            const responder = respostas[mensagem.cmd];
            if (responder) entregar('resposta', { id: mensagem.id, ok: responder(mensagem.args) });
            else entregar('resposta', { id: mensagem.id, err: { code: 'invalid_argument', details: {}, origem: 'x.cpp:1' } });
          }, 5);
        },
      },
    },
  };
}
