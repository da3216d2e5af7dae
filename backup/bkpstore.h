// The backup store: dated run folders inside TO's __bkp__ that keep every TO
// item a run replaces or deletes.
#pragma once

namespace backup {

// Run folders kept in one TO tree, the current run's included; from the
// settings file, 10 when it cannot be read.
extern int MAXBACKUPS;

}  // namespace backup
