// Recursive folder removal with the error hook that recovers from two
// platform quirks (Windows deletions left pending, macOS AppleDouble
// companions that vanish with their file) and lets every other failure end
// the removal. A user's items keep their permissions: a read-only item ends
// the removal. Only in tarvex's own backup run folders is a Windows
// read-only attribute cleared, so that the prune can remove them.
#pragma once

#include <string>

#include "support/failure.h"
#include "support/fs.h"

namespace backup {

// Prefix of the retry line.
inline const std::string indent2 = "____";

// The step of a removal that failed.
enum class RemovalStep { listFolder, readStatus, deleteEntry, removeFolder };

// Whether a removal may clear the read-only attribute of an item that the
// system refuses to delete for it (Windows): only in the backup run folders
// that tarvex itself filled (the prune), where a file saved read-only would
// otherwise make every later prune fail; never in a user's items.
enum class ReadOnlyItems { kept, cleared };

// The hook: returns to mean handled, go on; throws `failure` to end the
// removal.
using RemovalHook = void (*)(RemovalStep step, const std::string& fullpath,
                             const support::Failure& failure);

// Retries the removal of a folder on Windows (ten tries, waits from 0.001 s
// doubling), passes over a vanished AppleDouble companion on macOS, and
// otherwise throws `failure` unchanged.
void rmtreeworkaround(RemovalStep step, const std::string& fullpath,
                      const support::Failure& failure);

// Removes the folder `path` with everything in it, depth first, deleting
// links as links and never following one; each folder after its content.
// Every failed step goes to `hook`. The path passes the long-path gate with
// its force switch on.
//
// How the steps go on when the hook returns: after a failed listing, the
// removal of that folder is tried (and fails, unless it was empty); after a
// failed status read, the entry is left and the next one taken; after a
// failed deletion or folder removal, the next entry. The top path is opened
// as a folder itself, never through a symlink: a link or a file there fails
// its listing step.
void rmtree(const std::string& path, RemovalHook hook = rmtreeworkaround);

// The same for the folder `name` of the open folder `parent`, whose path as
// the caller built it is `path`; the folders above it are not looked up again.
// With ReadOnlyItems::cleared, an item whose deletion the system refuses
// (EACCES) while it has the read-only attribute loses the attribute and is
// tried once more before its failure goes to the hook.
void rmtreeAt(const support::fs::Dir& parent, const std::string& name, const std::string& path,
              RemovalHook hook = rmtreeworkaround, ReadOnlyItems readOnly = ReadOnlyItems::kept);

// The wait of the Windows retries, in seconds: a real sleep unless a test put
// in its own for the life of a RetrySleepOverride.
using RetrySleep = void (*)(double seconds);

class RetrySleepOverride {
 public:
  explicit RetrySleepOverride(RetrySleep sleep);
  ~RetrySleepOverride();
  RetrySleepOverride(const RetrySleepOverride&) = delete;
  RetrySleepOverride& operator=(const RetrySleepOverride&) = delete;

 private:
  RetrySleep saved_;
};

}  // namespace backup
