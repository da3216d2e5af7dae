// The backup store: dated run folders inside TO's __bkp__ that keep every TO
// item a run replaces or deletes, so that a later restore run can roll the
// run back.
#pragma once

#include <string>

namespace backup {

// Prefix of the lines of the backup store and of the rollback.
inline const std::string indent1 = "....";

// Run folders kept in one TO tree, the current run's included; from the
// settings file, 10 when it cannot be read.
extern int MAXBACKUPS;

// Saves the TO item at `pathto` (a file, a symlink as a link, or a whole
// folder) under toroot/__bkp__/<run folder>/<its path relative to toroot>.
// Does nothing without `dobackup`. Prunes old run folders first, once per run.
// Throws the failure, after its "**Error backing up" line, when the item
// cannot be saved; the caller then leaves the TO item as it was.
void backupitem(const std::string& pathto, const std::string& toroot, bool dobackup, bool quiet);

// The run folder's name, "date%y%m%d-time%H%M%S" in local time, fixed at the
// first call of the run.
std::string makeruntimestamp();

// Removes the oldest run folders of toroot/__bkp__ so that, with the run
// folder about to be made, at most `maxbackups` remain; works once per run.
// Throws "Some prunes had errors" when some removal failed.
void prunebkpdirs(const std::string& toroot, int maxbackups = MAXBACKUPS);

// Creates a folder and its missing parents; parts that exist are no failure.
void makedirs_ifneeded(const std::string& dirpath);

// Keeps the run folder `path` (the FROM of a running restore) and every run
// folder that holds it out of the prune, whatever their age: a rollback must
// never delete its own source half-way.
void keepFromPrune(const std::string& path);

// Puts the run-wide state back to its start: no run folder name yet, no
// prune done, the quiet-mode line still to come.
void resetBackupState();

}  // namespace backup
