// Recursive folder removal with the error hook that recovers from two
// platform quirks (Windows deletions left pending, macOS AppleDouble
// companions that vanish with their file) and lets every other failure end
// the removal. Permissions are never changed: a read-only item ends it.
#pragma once

#include <string>

#include "support/failure.h"

namespace backup {

// Prefix of the retry line.
inline const std::string indent2 = "____";

// The step of a removal that failed.
enum class RemovalStep { listFolder, readStatus, deleteEntry, removeFolder };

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
void rmtree(const std::string& path, RemovalHook hook = rmtreeworkaround);

}  // namespace backup
