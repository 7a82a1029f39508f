// The system prompt given to the assistants with every question: a specialist in SQLite databases that uses
// our tools, followed by the convention of the "chart" blocks that the window draws.
//
// Both texts are built into the program; nothing is read from disk. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace cvl::ai {

// The marker after which the specialist document holds the prompt proper.
inline constexpr std::string_view kMarcaDoPrompt = "<!-- PROMPT -->";

// The specialist document as stored: a preface for its editors, the marker, the prompt (CR LF line ends).
std::string documento_do_especialista();

// The chart-block convention (LF line ends, none after the last line).
std::string convencao_dos_graficos();

// The text after the first marker of `documento` (all of it without one), white space cut from both ends,
// then two LF, then the chart convention.
std::string prompt_do_documento(std::string_view documento);

// The system prompt: `prompt_do_documento` of the stored document. Made afresh at every call.
std::string prompt_do_especialista();

}  // namespace cvl::ai
