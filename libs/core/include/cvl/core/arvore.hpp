// The process tree of a child we started: every descendant, whatever session or group it made, can be found
// and ended, and the orphans that come to us can be reaped.
//
// Once `tornar_subreaper` has run, no descendant escapes our tree: an orphan is re-parented to us, not to
// init. A member of a child's tree is then a descendant of the child while it lives, or a descendant of one
// of our own children that came to us as an orphan and belongs to it (its session, a member seen before, or
// one of the child's pipes held open). Reads /proc; thread-safe (nothing is kept between calls).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cvl {

// One process, told apart from a later one with the same pid by its start time.
struct Membro {
  pid_t pid = 0;
  std::uint64_t inicio = 0;  // start time in clock ticks after boot
  friend bool operator==(const Membro&, const Membro&) = default;
};

// Makes this process the reaper of its orphaned descendants (once for the process). False when the system
// refuses; the trees are then searched all the same, but an orphan that left the tree is out of reach.
bool tornar_subreaper();

// The start time of `pid` (none when it is gone and reaped).
std::optional<Membro> membro(pid_t pid);

// The members of the tree of `raiz` (a child of ours that leads its own session) alive or unreaped now,
// `raiz` itself left out: see the header comment. `conhecidos` are members seen before; `pipes` the inode
// numbers of the child's output pipes.
std::vector<Membro> membros_da_arvore(Membro raiz, std::span<const Membro> conhecidos,
                                      std::span<const ino_t> pipes);

// Kills (SIGKILL) every member of the tree of `raiz` but `raiz` itself, again and again until none is left or
// `prazo` has passed, and reaps the members that come to us. `conhecidos` gains every member met.
void encerrar_arvore(Membro raiz, std::vector<Membro>& conhecidos, std::span<const ino_t> pipes,
                     std::chrono::milliseconds prazo = std::chrono::seconds(5));

// Reaps every ended child of ours that came to us as an orphan: one that no `Processo` waits for and that is
// not of our own session (children that other code started, such as the toolkit's, are of our session and
// waited for by that code).
void recolher_orfaos();

}  // namespace cvl
