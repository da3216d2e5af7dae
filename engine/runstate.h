// The state of one run: what it counted, whether it reported errors, its
// backup session. The run driver owns it and passes it by reference to every
// step that reads or changes it.
#pragma once

#include "backup/bkpstore.h"
#include "engine/records.h"

namespace engine {

struct RunState {
  Totals countcompare{"files", "folders", "symlinks"};  // files, folders, symlinks compared
  // files/folders replaced, deleted, created
  MultipleTotals countresolve{{"files", "folders"}, {"replaced", "deleted", "created"}};
  bool anyErrorsReported = false;   // the run reported a failed change or check
  bool copyErrorsReported = false;  // a folder copy of the resolution reported a failure
  backup::Session backup;           // the backup store's session, saves' copies included
  bool inputEnded = false;          // console input ended: every later answer is no
};

}  // namespace engine
