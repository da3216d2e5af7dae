// The additions log __added__.txt of a run folder, and the rollback of the
// additions it lists.
#pragma once

#include <string>

namespace backup {

// Appends the path of the item about to be added at `pathto`, relative to
// `toroot`, to this run's additions log. Does nothing without `dobackup`.
// Never fails: a failure prints "**Error noting add of <pathto>" and the copy
// goes ahead.
void noteaddition(const std::string& pathto, const std::string& toroot, bool dobackup);

struct RemovedCounts {
  long long files = 0;    // files and symlinks deleted
  long long folders = 0;  // folders deleted
};

// Deletes from `toroot` the items listed in fromroot/__added__.txt, saving
// each first with -backup. Never fails; gives what it deleted.
RemovedCounts removeprioradds(const std::string& fromroot, const std::string& toroot,
                              bool dobackup, bool quiet);

// The path with the characters Windows forbids in names replaced by "_";
// called on Windows only.
std::string trymangle(const std::string& delpath);

}  // namespace backup
