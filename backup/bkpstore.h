// The backup store: dated run folders inside TO's __bkp__ that keep every TO
// item a run replaces or deletes, so that a later restore run can roll the
// run back.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/fs.h"

namespace backup {

// Prefix of the lines of the backup store and of the rollback.
inline const std::string indent1 = "....";

// The backup root's name, at the top of TO.
inline const std::string BKPROOTNAME = "__bkp__";

// Run folders kept in one TO tree, the current run's included; from the
// settings file, 10 when it cannot be read. A value below 1 keeps only the
// current run's folder, as 1 does.
extern int64_t MAXBACKUPS;

// The run's backup session: what is open and what has been done. One run
// owns one session from its start to its end; every call below takes it.
struct Session {
  std::optional<support::fs::Dir> root;       // TO's root
  std::optional<support::fs::Dir> bkproot;    // TO's __bkp__
  std::optional<support::fs::Dir> runfolder;  // this run's folder
  std::string runname;                        // its name
  bool nofreename = false;                    // no free name was found: not sought again
  bool pruned = false;                        // the prune has been tried in this run
  bool firstbkpmsg = true;                    // the quiet-mode line is still to come
  // The folder of the save before, below the run folder, for the items
  // after it in the same folder.
  std::string lastfolder;
  std::optional<support::fs::Dir> lastdir;
  // FROM and the folders above it: never pruned, never entered by the prune.
  std::vector<support::fs::FileId> keptFromPrune;
  // Set by the copy of a saved folder when it reports a failure; the run
  // summary reads it.
  bool copyErrorsReported = false;
};

// Whether a run saves what it replaces or deletes (-backup).
enum class Backups { off, on };

// A line for each item saved, or one for the whole run (-quiet).
enum class SaveLines { each, once };

// Saves the TO item at `pathto` (a file, a symlink as a link, or a whole
// folder) under toroot/__bkp__/<run folder>/<its path relative to toroot>.
// Does nothing with Backups::off. Prunes old run folders first, once per run.
// Throws the failure, after its "**Error backing up" line, when the item
// cannot be saved; the caller then leaves the TO item as it was. A folder is
// saved whole or not at all: the first item inside that cannot be copied
// ends the save (what was copied stays in the run folder). `pathto` must be
// toroot, a separator and more; anything else fails before any line. The item
// is reached from TO's root one folder at a time, never through a symlink.
void backupitem(Session& session, const std::string& pathto, const std::string& toroot,
                Backups backups, SaveLines lines);

// A TO item to save, as its caller reached it: the open folder that holds it,
// its name there and its path, the names that lead to that folder from TO's
// root, and its status as the caller read it last (none: read here). Or, in
// place of the status, the stamp of a regular file the caller read before:
// its saved copy is then checked against it once copied, and the status read
// for that check is put in `seen`, when given, for the caller's next step.
struct Saved {
  const support::fs::Dir& holder;
  const std::string& name;
  const std::string& path;
  std::span<const std::string> folder;
  const support::fs::Status* status = nullptr;
  std::optional<support::fs::Stamp> stamp = std::nullopt;
  support::fs::Status* seen = nullptr;
};

// The same for an item the caller holds open already (the resolution, the
// rollback): nothing of it is looked up again.
void backupitem(Session& session, const Saved& item, const std::string& toroot, Backups backups,
                SaveLines lines);

// Removes the oldest run folders of toroot/__bkp__ so that, with the run
// folder about to be made, at most `maxbackups` remain; works once per run.
// Throws "Some prunes had errors" when some removal failed. Entries are the
// names matching "date*-time*" (any kind of item), newest first by name; the
// first maxbackups - 1 stay (none when maxbackups is below 2). Only folders
// are removed: an entry of another kind (a file, a symlink, never followed)
// gets the prunee's two failure lines and stays. A folder kept by keepFromPrune is passed over
// silently, never entered: it takes no place of the kept ones, so one more than `maxbackups` may
// remain. A backup root that is a symlink is never pruned through: the prune fails.
void prunebkpdirs(Session& session, const std::string& toroot, int64_t maxbackups = MAXBACKUPS);

// This run's folder, open: made in toroot/__bkp__ (made too when missing) at
// the first call of the run and kept open for the rest of it. __bkp__ and the
// run folder are opened from TO's root without following a link: a backup
// root that is a symlink or a file is refused, so that no save or log ever
// leaves TO through it. The run folder is always new: when the name of this
// second is taken (an earlier run in the same second, or anything planted),
// the name of the next free second is taken, waiting for it, a few seconds
// at most; then the call fails.
const support::fs::Dir& openrunfolder(Session& session, const std::string& toroot);

// The prune as a save or a note of an addition does it: when prunebkpdirs
// fails, prints "prune failed, but <goingOn> and tarvex continued" and the
// failure's detail line, each behind indent1, and returns.
void pruneOrReport(Session& session, const std::string& toroot, const std::string& goingOn);

// Keeps the folder `from` (the FROM of a running restore, or of any run with
// -backup) and every run folder that holds it out of the prune, whatever
// their age: a rollback must never delete its own source half-way. Folders
// are compared by identity (device and inode), so any path to the folder,
// through symlinks or mounts, protects it. A later call replaces the folder
// kept; an empty path, or one that cannot be opened, keeps none.
void keepFromPrune(Session& session, const support::fs::Dir& from);
void keepFromPrune(Session& session, const std::string& path);

// Makes the store reach TO through `root`, an open TO root, instead of opening
// `toroot` itself at its first use; for the rest of the run.
void useToRoot(Session& session, const support::fs::Dir& root);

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
