// Runs in the page before its module: a stand-in for the desktop shell's script message handler.
// It answers through the page's delivery function, with JSON texts as arguments, and sends scan
// progress out of order to show that the page puts it back in order. `model` names its one device,
// `packageId` the one application that a scan finds; its one database holds the table "largas"
// with `linhas` rows of eight wide text columns, the first of which carries markup.
export function instalarShellFalso({ model = 'Pixel 8', packageId = 'com.exemplo.app', linhas = 0 } = {}) {
  const postadas = [];
  const colunas = Array.from({ length: 8 }, (_, i) => ({ name: `coluna_${i}`, type: 'TEXT', primaryKey: false }));
  const largo = 'texto largo de uma coluna '.repeat(8);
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
    abrir_banco: () => [{ name: 'largas', rowCount: linhas, columns: colunas }],
    consultar_tabela: ({ limit }) => {
      const rows = [];
      for (let i = 0; i < Math.min(limit, linhas); i += 1) {
        rows.push(colunas.map((c, j) => (j === 0 ? `<img src=x onerror="window.__cvl_html=1"> ${i}` : `${c.name} ${i} ${largo}`)));
      }
      return { columns: colunas, rows, rowIds: rows.map((_, i) => i + 1), total: linhas, elapsedMs: 3 };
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
