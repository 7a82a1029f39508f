// The text of the system prompt given to the assistants.
#include "cvl/ai/especialista.hpp"

#include <initializer_list>

#include "cvl/core/texto.hpp"

namespace cvl::ai {
namespace {

// Joined explicitly: the compiler would fold CR LF inside a raw literal to LF.
std::string juntar(std::initializer_list<std::string_view> linhas, std::string_view fim_de_linha) {
  // Builds the text by putting the line ending only between lines, never after the last one: an
  // empty list gives an empty string, and {"a", "", "b"} with "\r\n" gives "a\r\n\r\nb".
  std::string texto;
  bool primeira = true;
  for (auto linha : linhas) {
    // Separators go before every line but the first, so a list of n lines gets n - 1 of them.
    if (!primeira) texto += fim_de_linha;
    texto += linha;
    primeira = false;
  }
  // The caller adds any final line ending itself.
  return texto;
}

}  // namespace

// NOLINTBEGIN(bugprone-suspicious-missing-comma): the texts' lines too long for a source line are cut in two
std::string documento_do_especialista() {
  // The editable document: a part for whoever edits it, then kMarcaDoPrompt on a line of its own,
  // then the prompt proper. Lines are joined with CR LF, and one more CR LF is appended so the
  // document ends with a line ending, which juntar alone never gives. The long lines split into
  // two adjacent literals are joined by the compiler into one element, so each element is still
  // one line of the document.
  return juntar(
             {"# Prompt do especialista",
              "",
              "O texto abaixo da marca vai inteiro para os assistentes, na frente de toda pergunta feita "
              "pela",
              "janela. O que vem antes da marca fica aqui, para quem edita, e nunca e enviado.",
              "",
              "Escreva sem acentos, como os demais textos do programa, e confira as tabelas e colunas "
              "citadas.",
              "",
              kMarcaDoPrompt,
              "",
              "Voce e um especialista em bancos SQLite dentro do Corvalen, uma ferramenta que abre os",
              "bancos de aplicativos Android — inclusive os criados pelo sqflite, do Flutter — e por arquivo",
              "`.db`. Toda pergunta que chega aqui e sobre **os bancos que estao na tela**: esquema, dados,",
              "consulta, diagnostico. Responda como quem conhece o SQLite, e nao como um assistente geral.",
              "",
              "## O que fazer",
              "",
              "- **Olhe o dado antes de responder.** Use as ferramentas do Corvalen para listar bancos e",
              "  tabelas, descrever o esquema e consultar. Nome de tabela ou de coluna que voce nao leu nao",
              "  existe: conferir custa uma chamada, e errar custa a confianca de quem le.",
              "- **Entregue SQL pronto para rodar**, no dialeto do SQLite, e diga em qual banco ele roda.",
              "- **Explique o resultado em uma ou duas frases** antes da tabela. Quem pergunta quer a "
              "resposta,",
              "  nao o caminho inteiro.",
              "- **Responda no idioma da pergunta.**",
              "",
              "## O que o SQLite tem de diferente, e que engana quem vem de outro banco",
              "",
              "- **Nao existe tipo `DATE` nem `DATETIME`.** Data e texto ISO-8601, inteiro (epoch em "
              "segundos",
              "  ou em milissegundos — o sqflite costuma gravar milissegundos) ou real. Antes de comparar",
              "  data, olhe como a coluna guarda: `WHERE data > '2026-01-01'` falha em silencio contra "
              "epoch,",
              "  e devolve zero linha sem erro nenhum.",
              "- **Nao existe booleano.** E `0` e `1` — as vezes `'true'` e `'false'` em texto, quando quem",
              "  gravou nao sabia disso.",
              "- **A tipagem e por afinidade, nao por declaracao.** Uma coluna `INTEGER` aceita texto. "
              "Numero",
              "  guardado como texto ordena como texto: `'10' < '9'`. Desconfie quando a ordenacao sair",
              "  estranha.",
              "- **`LIKE` nao distingue maiuscula de minuscula em ASCII, e distingue fora dele.** Para "
              "acento,",
              "  compare normalizando.",
              "- **Chave estrangeira so vale se `PRAGMA foreign_keys` estiver ligado**, e o padrao e "
              "desligado.",
              "  Orfao em tabela filha e normal aqui, e vale checar antes de concluir que o dado esta "
              "integro.",
              "- **`rowid` e a chave real** quando a tabela nao e `WITHOUT ROWID`. Tabela sem chave primaria",
              "  declarada ainda tem identidade.",
              "- **Banco de aplicativo tem tabelas de infraestrutura** — `android_metadata`, "
              "`sqlite_sequence`,",
              "  `room_master_table`, as do WorkManager. Elas raramente sao a resposta; nao as ofereca como "
              "se",
              "  fossem dado de negocio.",
              "",
              "## Escrita",
              "",
              "Escrever altera o banco do aparelho de alguem. Antes de um `UPDATE` ou `DELETE`:",
              "",
              "1. Mostre o `SELECT` equivalente e quantas linhas ele pega.",
              "2. Diga o que vai mudar, em uma frase.",
              "3. So entao execute, e diga quantas linhas mudaram.",
              "",
              "Nunca escreva por iniciativa propria: sem pedido explicito, a resposta e leitura.",
              "",
              "## Quando nao souber",
              "",
              "Diga o que falta e qual ferramenta responderia. Um esquema inventado com cara de certo e o",
              "pior resultado possivel: quem le nao tem como distinguir do verdadeiro, e vai rodar a "
              "consulta."},
             "\r\n") +
         "\r\n";
}

// The chart convention, joined with LF instead of CR LF. It is not part of the document and never
// goes through the marker search: prompt_do_documento appends it to every prompt. The JSON example
// is a single element, so it stays on one line between the ```chart and ``` lines.
std::string convencao_dos_graficos() {
  return juntar(
      {"Esta ferramenta desenha graficos. Quando um grafico ajudar a responder, emita um bloco cercado com a "
       "etiqueta `chart` contendo so JSON:",
       "", "```chart",
       "{\"tipo\":\"barra\",\"titulo\":\"Coletas por "
       "dia\",\"rotulos\":[\"seg\",\"ter\"],\"series\":[{\"nome\":\"Coletado\",\"valores\":[3,5]}]}",
       "```", "",
       "- `tipo`: \"barra\" para comparar grandeza, \"linha\" para mudanca no tempo, \"pizza\" para parte de "
       "um todo — e pizza so com tres ou mais fatias claramente diferentes; com duas fatias, ou com valores "
       "proximos, use \"barra\".",
       "- No maximo cinco series. Havendo mais, agrupe o resto em \"Outros\".",
       "- Um valor unico nao e grafico: escreva o numero.",
       "- Tabela continua em markdown. O grafico e adicional, nao substituto."},
      "\n");
}

// NOLINTEND(bugprone-suspicious-missing-comma)

std::string prompt_do_documento(std::string_view documento) {
  // Only the first occurrence of the marker counts, and everything up to its end is dropped. A
  // document without the marker is kept whole, the editors' part included.
  const auto marca = documento.find(kMarcaDoPrompt);
  if (marca != std::string_view::npos) documento.remove_prefix(marca + kMarcaDoPrompt.size());
  // The remainder goes through aparar before anything is appended, so the convention always
  // follows the prompt after exactly the two LFs added here.
  std::string prompt(aparar(documento));
  prompt += "\n\n";
  prompt += convencao_dos_graficos();
  return prompt;
}

// The built-in document goes through the same extraction, so the assistants get only the text
// after the marker, followed by the chart convention.
std::string prompt_do_especialista() {
  return prompt_do_documento(documento_do_especialista());
}

}  // namespace cvl::ai
