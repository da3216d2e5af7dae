// The state of one run: what it counted, whether it reported errors, its
// backup session. The run driver owns it and passes it by reference to every
// step that reads or changes it.
#pragma once

#include "backup/bkpstore.h"
#include "engine/records.h"

namespace engine {

struct RunState {
  CompareCounts countcompare;       // files, folders, symlinks compared
  ResolveCounts countresolve;       // files and folders created, deleted, replaced
  bool anyErrorsReported = false;   // the run reported a failed change or check
  bool copyErrorsReported = false;  // a folder copy of the resolution reported a failure
  backup::Session backup;           // the backup store's session, saves' copies included
  bool inputEnded = false;          // console input ended: every later answer is no
};

}  // namespace engine
