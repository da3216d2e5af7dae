// The additions log __added__.txt of a run folder: one line for each item a
// -backup run adds to TO.
#pragma once

#include <string>

#include "backup/bkpstore.h"

namespace backup {

// The additions log's name, in a run folder; also left out at the top of TO.
inline const std::string ADDLOGNAME = "__added__.txt";

// Appends the path of the item about to be added at `pathto`, relative to
// `toroot`, to this run's additions log. Does nothing with Backups::off.
// Never fails: a failure prints "**Error noting add of <pathto>" and its
// detail line, and the copy goes ahead; the item is then not listed and a
// rollback leaves it. The line is the name's bytes as they are, with the
// host's separators and line end (addlogline.h); a path that no line can hold
// is such a failure.
void noteaddition(Session& session, const std::string& pathto, const std::string& toroot,
                  Backups backups);

}  // namespace backup
