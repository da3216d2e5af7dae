// The rollback of additions: a restore run deletes from TO the items that
// its FROM's additions log lists.
#pragma once

#include <string>

#include "backup/bkpstore.h"
#include "support/fs.h"

namespace backup {

struct RemovedCounts {
  long long files = 0;    // files and symlinks deleted
  long long folders = 0;  // folders deleted
  bool operator==(const RemovedCounts&) const = default;
};

// Deletes from `toroot` the items listed in fromroot/__added__.txt, saving
// each first with -backup. Never fails; gives what it deleted. Keeps
// `fromroot` out of the prune (keepFromPrune) before anything else.
//
// An entry is acted on only when it names an item strictly inside TO: not
// empty, not absolute, no ".." part, something left once "." parts are
// dropped; never the top-level __bkp__ or __added__.txt by their exact names,
// nor the backup root or the log being read under any other name, nor
// anything below the backup root (compared by identity); every folder on the
// way, looked up relative to TO after the Unicode match, a real folder and not
// a symlink. Any other entry gets the "skipped missing or unknown type file"
// line with a detail line saying why, and counts nowhere. Lines are read as
// addlogline.h tells.
//
// Every listed item is reached from TO's root one folder at a time, never
// through a symlink. `fromDir` and `toDir`, when given, are the two roots
// open already (the resolution's), so that neither is looked up again.
RemovedCounts removeprioradds(Session& session, const std::string& fromroot,
                              const std::string& toroot, Backups backups, SaveLines lines,
                              const support::fs::Dir* fromDir = nullptr,
                              const support::fs::Dir* toDir = nullptr);

// The path with the characters Windows forbids in names replaced by "_";
// called on Windows only. The drive part is never changed. A slash and a
// backslash both part the names here, never get replaced: the listed part of
// the path holds neither by now, and a TO root written with forward slashes
// (which Windows accepts) must stay the path it is. The other eight (NUL,
// "|", "<", ">", "?", "*", ":" and the double quote) are replaced, and the
// change is told by the line "....--Name mangled: "<before>" => "<after>"".
std::string trymangle(const std::string& delpath);

}  // namespace backup
