// `escolher_arquivo`: lets the user pick a local database file with the window's native open-file dialog.
// It only picks; the window then opens the file with `abrir_arquivo`. Called from a command task, which
// blocks for as long as the dialog is open.
#pragma once

#include "cvl/core/erro.hpp"
#include "cvl/desktop/json_da_janela.hpp"
#include "cvl/shell/dialogo.hpp"

namespace cvl::desktop {

// The request the dialog gets: "SQLite" (db, db3, sqlite, sqlite3), then "*".
shell::PedidoDeArquivo pedido_de_banco();

// The chosen file's full path as a JSON text, null when the user cancels; a choice that names no local
// file is `invalid_argument` with the conversion's text in "message".
Resultado<Json> escolher_arquivo(shell::DialogoDeArquivo& dialogo);

}  // namespace cvl::desktop
