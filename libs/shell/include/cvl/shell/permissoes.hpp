// Which of the shell's own service commands the page may call.
//
// A page message names either one of the program's commands ("cmd", which goes to the dispatcher unchecked)
// or a service command of the shell ("servico"). Every service command is checked here before it reaches
// any service: it must have a grant whose window label equals the calling window's and whose origin is the
// program's own page. The catalogue lists every service command the shell knows, by group; the grants are
// fixed when the table is built and never change, so any thread may read it.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvl::shell {

// One service command of the shell: its full name "<group>.<command>" and what it does.
struct ComandoDeServico {
  std::string_view nome;
  std::string_view descricao;
};

// Where a grant holds: the window label (matched exactly) and whether only our own page may call.
struct Concessao {
  std::string janela;
  bool so_pagina_propria = true;
};

class Permissoes {
 public:
  // Grants each command of `concedidos` to the window `janela`, from our own page only. A name that the
  // catalogue does not hold is a programming error and panics.
  Permissoes(std::span<const ComandoDeServico> catalogo, std::span<const std::string_view> concedidos,
             std::string_view janela);

  // True when `comando` may run for a call from the window `janela`; `pagina_propria` says whether the
  // calling page is the program's own.
  bool permite(std::string_view comando, std::string_view janela, bool pagina_propria) const;

  std::span<const ComandoDeServico> catalogo() const { return catalogo_; }
  const std::map<std::string, std::vector<Concessao>, std::less<>>& concessoes() const { return concessoes_; }

 private:
  std::span<const ComandoDeServico> catalogo_;
  std::map<std::string, std::vector<Concessao>, std::less<>> concessoes_;
};

// The refusal the page gets for a service command it may not call.
std::string texto_de_recusa(std::string_view comando, std::string_view janela);

}  // namespace cvl::shell
