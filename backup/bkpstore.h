// The backup store: dated run folders inside TO's __bkp__ that keep every TO
// item a run replaces or deletes, so that a later restore run can roll the
// run back.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace backup {

// Prefix of the lines of the backup store and of the rollback.
inline const std::string indent1 = "....";

// The backup root's name, at the top of TO.
inline const std::string BKPROOTNAME = "__bkp__";

// Run folders kept in one TO tree, the current run's included; from the
// settings file, 10 when it cannot be read. A value below 1 keeps only the
// current run's folder, as 1 does.
extern int64_t MAXBACKUPS;

// Saves the TO item at `pathto` (a file, a symlink as a link, or a whole
// folder) under toroot/__bkp__/<run folder>/<its path relative to toroot>.
// Does nothing without `dobackup`. Prunes old run folders first, once per run.
// Throws the failure, after its "**Error backing up" line, when the item
// cannot be saved; the caller then leaves the TO item as it was. A folder is
// saved whole or not at all: the first item inside that cannot be copied
// ends the save (what was copied stays in the run folder). `pathto` must be
// toroot, a separator and more; anything else fails before any line.
void backupitem(const std::string& pathto, const std::string& toroot, bool dobackup, bool quiet);

// The run folder's name, "date%y%m%d-time%H%M%S" in local time, fixed at the
// first call of the run.
std::string makeruntimestamp();

// Removes the oldest run folders of toroot/__bkp__ so that, with the run
// folder about to be made, at most `maxbackups` remain; works once per run.
// Throws "Some prunes had errors" when some removal failed. Entries are the
// names matching "date*-time*" (any kind of item), newest first by name (a
// backup root that is a symlink is never pruned through: the prune fails);
// the
// first maxbackups - 1 stay (none when maxbackups is below 2). A folder kept
// by keepFromPrune is passed over silently where it would be pruned: it
// takes no place of the kept ones, so one more than `maxbackups` may remain.
void prunebkpdirs(const std::string& toroot, int64_t maxbackups = MAXBACKUPS);

// The path of this run's folder, toroot/__bkp__/<run folder name>, created
// with its missing parents. A backup root that is there but is not a real
// folder (a symlink, a file) is refused, so that no save or log ever leaves
// TO through it.
std::string makerunfolder(const std::string& toroot);

// Creates a folder and its missing parents; parts that exist are no failure.
void makedirs_ifneeded(const std::string& dirpath);

// The prune as a save or a note of an addition does it: when prunebkpdirs
// fails, prints "prune failed, but <goingOn> and tarvex continued" and the
// failure's detail line, each behind indent1, and returns.
void pruneOrReport(const std::string& toroot, const std::string& goingOn);

// Keeps the run folder `path` (the FROM of a running restore) and every run
// folder that holds it out of the prune, whatever their age: a rollback must
// never delete its own source half-way. Entries are compared by their real
// paths, resolved now for `path` and at the prune for the entries, so a path
// through a symlink or with ".." parts still protects its folder. A later
// call replaces the folder kept; an empty path, or one that cannot be
// resolved, keeps none. The run driver calls it before resolving, like
// setting MAXBACKUPS; resetBackupState leaves it alone.
void keepFromPrune(const std::string& path);

// Puts the run-wide state back to its start: no run folder name yet, no
// prune done, the quiet-mode line still to come.
void resetBackupState();

// The clock of the run folder name: the system's unless a test put in its own
// for the life of a RunClockOverride.
using RunClock = std::time_t (*)();

class RunClockOverride {
 public:
  explicit RunClockOverride(RunClock clock);
  ~RunClockOverride();
  RunClockOverride(const RunClockOverride&) = delete;
  RunClockOverride& operator=(const RunClockOverride&) = delete;

 private:
  RunClock saved_;
};

}  // namespace backup
