// Ctrl-C, SIGTERM and SIGHUP while a run changes TO.
//
// While a Scope lives, these signals end the program as they always did (by
// the signal, its default action raised again), but first, in the handler
// and with async-signal-safe calls only: the temporary items that copies have
// in hand are removed (a file half-written under its temporary name is no
// data of anyone's), the status line is erased, and one line on standard
// error says that the run was interrupted and how to finish it (the same
// command again) or, when it saved what it changed, how to undo it (the
// restore command with this run's folder). Everything that line needs is
// made ready beforehand, when the scope begins and when the run folder is
// made. Outside a scope the signals keep their default action.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support::interrupt {

class Scope {
 public:
  // `toroot`, TO as given; `backup`, whether the run saves what it changes.
  Scope(const std::string& toroot, bool backup);
  ~Scope();  // puts back the handlers it found
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// Tells the handler the path of this run's backup folder, made just now.
void noteRunFolder(const std::string& path);

// Registers the temporary item `name` of the folder open on `dir` (the
// system's own value: a descriptor, or a handle as a number), which a signal
// removes; gives its slot, or -1 when none is free (the item then stays
// behind on a signal, as it would without this, and the next run removes
// it). The folder must stay open until the release. Any thread may hold
// temporaries (a copy's workers do), and the handler may run on any of them:
// one registered while the handler runs, too late for it, is removed here.
int holdTemp(intptr_t dir, std::string_view name) noexcept;

// Forgets the item of `slot` (nothing for -1): it was renamed or removed.
void releaseTemp(int slot) noexcept;

// The line's text after "**Run interrupted by SIG...: ", as the handler would
// write it now; for tests.
std::string adviceForTests();

// The form of `text` that a shell takes as that one word, for a command to
// copy: as it is when plain, else in single quotes; a text with a control
// character gets its quoted form (textform.h) instead, which no terminal
// takes as a command of its own.
std::string shellWord(std::string_view text);

}  // namespace support::interrupt
