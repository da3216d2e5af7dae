// What the bodies of the file-system layer share, on every platform: the
// way into an opaque handle, the fault plan, the paths of messages and the
// names of temporaries. Only support/fs*.cpp include it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/failure.h"
#include "support/fs.h"

namespace support::fs {

// The system's own value in a handle: a descriptor, or a HANDLE as a number.
struct FdAccess {
  static intptr_t raw(const Fd& fd) { return fd.raw_; }
  static Fd adopt(intptr_t raw) {
    Fd fd;
    fd.raw_ = raw;
    return fd;
  }
  static intptr_t release(Fd& fd) { return std::exchange(fd.raw_, Fd::kNone); }
  static constexpr intptr_t kNone = Fd::kNone;
};

// Closes a raw value of the system; the platform's body.
void closeRaw(intptr_t raw) noexcept;

namespace internal {

// Renames item `from` of `dir` to `to` in the same folder in one step,
// replacing any item of that name but a folder; `path`, the final item's,
// names it in messages and fault matches (Call::rename).
void renameAt(const Dir& dir, const std::string& from, const std::string& to,
              const std::string& path);

// listWithStatuses where the listing has the statuses (listingHasStatuses).
bool listWithStatusesNative(Dir& dir, NameViews& out, NameStore& store,
                            std::vector<Status>& statuses);

// True while a FaultGuard is armed; the calls look no further otherwise.
extern bool faultsArmed;

// The error number of the planned failure due for this call, or 0.
int dueFault(Call call, std::string_view path);

// Throws the planned failure when one is due for this call.
inline void maybeFail(Call call, std::string_view path, const char* op) {
  if (faultsArmed) [[unlikely]] {
    if (const int err = dueFault(call, path)) throwOsError(op, std::string(path), err);
  }
}

// The error a planned failure gives this call, or 0: the bodies treat it as
// the system's own answer, so a planned failure takes the same road.
inline int plannedError(Call call, std::string_view path) {
  if (faultsArmed) [[unlikely]]
    return dueFault(call, path);
  return 0;
}

// The path that names an entry in a message: the caller's, or one built
// from its folder's.
std::string messagePath(const Dir& dir, std::string_view name, const std::string* path);

// An entry's planned error; its path for the fault match is the caller's, or
// is built from its folder's only when faults are armed.
inline int plannedErrorAt(Call call, const Dir& dir, std::string_view name,
                          const std::string* path) {
  if (faultsArmed) [[unlikely]]
    return dueFault(call, path ? *path : joinPath(dir.path(), name));
  return 0;
}

// Refuses the folder `dir`, entered with identity `found`, when it is not
// the folder `expected` that the caller saw under its name.
void refuseReplacedFolder(const Dir& dir, const FileId& found, const FileId& expected);

// A fresh name for a temporary item: the prefix and six letters and digits.
std::string freshTempName();

// Notes a temporary that could not be removed, for takeUnremovedTemporaries.
void noteUnremoved(Failure failure);

// The largest name on the stack: no name on any file system is as long, and
// a longer one is refused as the system would.
inline constexpr size_t kNameRoom = 1024;

}  // namespace internal
}  // namespace support::fs
