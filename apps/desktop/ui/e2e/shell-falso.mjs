// Runs in the page before its module: a stand-in for the desktop shell's script message handler.
// It answers through the page's delivery function, with JSON texts as arguments, and sends scan
// progress out of order to show that the page puts it back in order. `model` names its one device,
// `packageId` the one application that a scan finds; its one database holds the table "largas"
// with `linhas` rows of eight wide text columns, the first of which carries markup. `segundo` adds a
// second device whose scan finds the same package and path. Its one assistant, "Falso", writes to the
// first visible database of that package and path, as the server resolves it, and only that one can
// be undone. A page of `segurar` rows is answered only once the page calls `window.__cvl_soltar()`.
// `tabela` replaces "largas" by a table of its own {colunas, linhas}, whose cells are written by
// `escrever_celula` (refused, with nothing written, when the row no longer holds `valorAnterior`) and
// changed behind the window by `window.__cvl_porFora(linhas => ...)`; a cell {repetir: text, vezes: n}
// stands for the text repeated n times. `resposta` is the assistant's final answer, and
// `segurarTabelas` holds every table list until `window.__cvl_soltarTabelas()`.
export function instalarShellFalso({
  model = 'Pixel 8',
  packageId = 'com.exemplo.app',
  linhas = 0,
  segundo = false,
  segurar = 0,
  tabela = null,
  resposta = 'Feito.',
  segurarTabelas = false,
} = {}) {
  const postadas = [];
  const banco = `${packageId}/databases/app.db`;
  let visiveis = [];
  let escrito = null;
  const soltas = [];
  window.__cvl_soltar = () => soltas.splice(0).forEach((soltar) => soltar());
  const tabelasSeguras = [];
  window.__cvl_soltarTabelas = () => {
    segurarTabelas = false;
    tabelasSeguras.splice(0).forEach((soltar) => soltar());
  };
  const propria = tabela && {
    colunas: tabela.colunas,
    linhas: tabela.linhas.map((linha) =>
      linha.map((c) => (c && typeof c === 'object' && 'repetir' in c ? c.repetir.repeat(c.vezes) : c)),
    ),
  };
  window.__cvl_porFora = (mudar) => mudar(propria.linhas);
  const indices = new Map();
  const emitir = (canal, msg) => {
    const indice = indices.get(canal) ?? 0;
    indices.set(canal, indice + 1);
    entregar('canal', { canal, indice, msg });
  };
  const colunas = Array.from({ length: 8 }, (_, i) => ({ name: `coluna_${i}`, type: 'TEXT', primaryKey: false }));
  const largo = 'texto largo de uma coluna '.repeat(8);
  window.__cvl_postadas = postadas;
  const entregar = (tipo, dados) => window.__cvl_entregar(tipo, JSON.stringify(dados));
  const respostas = {
    listar_aparelhos: () => [
      { id: 'emulator-5554', model, brand: 'Google', state: 'device' },
      ...(segundo ? [{ id: 'emulator-5556', model: 'Pixel 7', brand: 'Google', state: 'device' }] : []),
    ],
    varrer_aparelho: ({ deviceId, progresso }) => {
      const canal = progresso.__cvl_canal;
      entregar('canal', { canal, indice: 1, msg: { kind: 'package', packageId, index: 1, total: 1 } });
      entregar('canal', { canal, indice: 0, msg: { kind: 'starting', databases: 1 } });
      return [
        {
          packageId,
          databases: [
            {
              ref: { deviceId, packageId, path: 'databases/app.db', sizeBytes: 4096, sidecars: [] },
              name: 'app.db',
            },
          ],
        },
      ];
    },
    listar_assistentes: () => [
      {
        id: 'falso',
        nome: 'Falso',
        icone: 'falso',
        instalado: true,
        vinculo: { estado: 'vinculada', identificacao: null },
        instalacao: [],
      },
    ],
    executar_consulta: ({ sql }) => ({
      columns: [{ name: 'pedido', type: 'TEXT', primaryKey: false }],
      rows: [[sql]],
      rowIds: [],
      total: 1,
      elapsedMs: 1,
    }),
    escrever_celula: ({ rowId, coluna, valor, valorAnterior }) => {
      const linha = propria?.linhas[rowId - 1];
      const indice = propria?.colunas.findIndex((c) => c.name === coluna) ?? -1;
      if (!linha || indice < 0) {
        throw { code: 'database_not_found', details: { message: 'nenhuma linha com esse rowid' }, origem: 'x.cpp:1' };
      }
      if (valorAnterior !== undefined && JSON.stringify(linha[indice]) !== JSON.stringify(valorAnterior)) {
        throw {
          code: 'invalid_argument',
          details: { message: 'a linha mudou desde que foi lida; nada foi gravado' },
          origem: 'x.cpp:1',
        };
      }
      linha[indice] = valor;
      return null;
    },
    perguntar: ({ eventos }) => {
      const canal = eventos.__cvl_canal;
      escrito = visiveis.find((r) => `${r.packageId}/${r.path}` === banco)?.deviceId ?? null;
      emitir(canal, {
        kind: 'ferramenta',
        id: 'c1',
        nome: 'escrever',
        banco,
        sql: 'UPDATE largas SET coluna_1 = 1',
        escrita: true,
      });
      emitir(canal, { kind: 'retorno', id: 'c1', resumo: '{"linhasAfetadas":1}' });
      emitir(canal, { kind: 'final', texto: resposta });
      return resposta;
    },
    desfazer_escritas_do_agente: ({ referencia }) => {
      if (referencia.deviceId === escrito) return null;
      throw {
        code: 'database_not_found',
        details: { message: 'nao ha retrato guardado para este banco nesta sessao' },
        origem: 'comandos.cpp:236',
      };
    },
    abrir_banco: () =>
      propria
        ? [{ name: 'propria', rowCount: propria.linhas.length, columns: propria.colunas }]
        : [{ name: 'largas', rowCount: linhas, columns: colunas }],
    consultar_tabela: ({ limit }) => {
      if (propria) {
        const rows = propria.linhas.slice(0, limit).map((linha) => [...linha]);
        return {
          columns: propria.colunas,
          rows,
          rowIds: rows.map((_, i) => i + 1),
          total: propria.linhas.length,
          elapsedMs: 3,
        };
      }
      const rows = [];
      for (let i = 0; i < Math.min(limit, linhas); i += 1) {
        rows.push(
          colunas.map((c, j) =>
            j === 0 ? `<img src=x onerror="window.__cvl_html=1"> ${i}` : `${c.name} ${i} ${largo}`,
          ),
        );
      }
      return { columns: colunas, rows, rowIds: rows.map((_, i) => i + 1), total: linhas, elapsedMs: 3 };
    },
    procurar_atualizacao: () => ({ version: '9.9.9' }),
    atualizar_bancos_visiveis: ({ bancos }) => {
      visiveis = bancos;
      return null;
    },
    atualizar_contexto: () => null,
  };
  window.webkit = {
    messageHandlers: {
      cvl: {
        postMessage(mensagem) {
          postadas.push(mensagem);
          const responder = () => {
            const resposta = respostas[mensagem.cmd];
            if (!resposta) {
              entregar('resposta', {
                id: mensagem.id,
                err: { code: 'invalid_argument', details: {}, origem: 'x.cpp:1' },
              });
              return;
            }
            try {
              entregar('resposta', { id: mensagem.id, ok: resposta(mensagem.args) });
            } catch (err) {
              entregar('resposta', { id: mensagem.id, err });
            }
          };
          const segura = segurar > 0 && mensagem.cmd === 'consultar_tabela' && mensagem.args.limit === segurar;
          const tabelas = segurarTabelas && mensagem.cmd === 'abrir_banco';
          setTimeout(
            () => (segura ? soltas.push(responder) : tabelas ? tabelasSeguras.push(responder) : responder()),
            5,
          );
        },
      },
    },
  };
}
