// The part of the file-system layer that every platform shares: the fault
// plan, the text of paths and names, the temporaries' bookkeeping, and the
// calls made of other calls of the layer.
#include "support/fs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/fs_internal.h"
#include "support/interrupt.h"
#include "support/platform.h"

namespace support::fs {
namespace internal {
namespace {

// A planned fault with the number of calls that have matched it so far. This count decides when
// nth is reached, and FaultGuard::seen reports it.
struct ArmedFault {
  Fault fault;
  int seen = 0;
};

// The plan is armed and disarmed while only one thread runs; in between, the
// walk's reading threads consult it too, one call at a time.
std::vector<ArmedFault> armed;
// Calls given a nonzero error since the guard was armed; a fault that only runs its hook is not
// counted.
int faultHits = 0;
std::mutex faultMutex;

// Matches the suffix only at a separator. For path "a/bc", suffix "bc" matches because the byte
// before it is '/', and suffix "c" does not because that byte is 'b'.
bool pathMatches(std::string_view path, std::string_view suffix) {
  if (suffix.empty()) return true;
  if (!path.ends_with(suffix)) return false;
  if (path.size() == suffix.size()) return true;
  const char before = path[path.size() - suffix.size() - 1];
  return before == '/' || before == '\\';
}

// Temporaries left behind since the last takeUnremovedTemporaries, by the
// thread that resolves or by the copy's workers.
std::vector<Failure> unremoved;
std::mutex unremovedMutex;

}  // namespace

bool faultsArmed = false;

// Gives the errno to inject, or 0 for the call to go ahead. Every matching fault counts the call,
// and the first one that is due returns, so later faults are not consulted. A negative nth never
// equals the growing count, so that fault only counts.
int dueFault(Call call, std::string_view path) {
  const std::lock_guard lock(faultMutex);
  for (ArmedFault& a : armed) {
    // The probes fail nothing: a fault for every call leaves them be.
    const bool probe = call == Call::cached || call == Call::readahead;
    // A fault for Call::any catches every call except the two probes; any other fault needs the
    // same kind.
    if (a.fault.call != call && (a.fault.call != Call::any || probe)) continue;
    if (!pathMatches(path, a.fault.path)) continue;
    ++a.seen;
    if (a.fault.nth == 0 || a.seen == a.fault.nth) {
      if (a.fault.hook) a.fault.hook();
      if (a.fault.err != 0) ++faultHits;
      return a.fault.err;
    }
  }
  return 0;
}

// The caller's own path when it built one, else the folder's path joined with the name.
std::string messagePath(const Dir& dir, std::string_view name, const std::string* path) {
  return path ? *path : joinPath(dir.path(), name);
}

// Appends six base-62 digits of the mixed value to tempPrefix, lowest digit first, which is the
// shape isTempName accepts. The state is seeded once per thread from the thread id and two clocks.
std::string freshTempName() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread: the copy's workers make temporaries too.
  thread_local uint64_t state =
      static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count() << 20);
  // splitmix64: cheap, and different from call to call and run to run.
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  std::string name(tempPrefix);
  for (int k = 0; k < 6; ++k, z /= 62) name += kAlphabet[z % 62];
  return name;
}

void noteUnremoved(Failure failure) {
  const std::lock_guard lock(unremovedMutex);
  unremoved.push_back(std::move(failure));
}

// A difference in volume, file id halves or inode means another folder now sits at this name.
void refuseReplacedFolder(const Dir& dir, const FileId& found, const FileId& expected) {
  if (found != expected) throwError("folder moved or replaced since it was compared", dir.path());
}

}  // namespace internal

using internal::faultsArmed;

// The self check keeps a self-move from closing the handle it keeps. Otherwise the old handle is
// closed before the other's is taken, and the other is left with none.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (raw_ != kNone) closeRaw(raw_);
    raw_ = std::exchange(other.raw_, kNone);
  }
  return *this;
}

Fd::~Fd() {
  if (raw_ != kNone) closeRaw(raw_);
}

Stamp stampOf(const Status& st) {
  Stamp s;
  // The volume and the upper half (Windows) are folded in: the stamp only
  // tells whether an item is still the one it was.
  s.id = st.id.low ^ (st.id.high * 0x9E3779B97F4A7C15ULL) ^ (st.id.volume * 0xC2B2AE3D27D4EB4FULL);
  s.size = st.size;
  s.modifiedSec = st.modified.sec;
  s.modifiedNsec = static_cast<uint32_t>(st.modified.nsec);
  s.changedSec = st.changed.sec;
  // The mask fits the value into the 31-bit field. Valid values, up to 999,999,999, stay below
  // 2^31, so the mask removes nothing from them.
  s.changedNsec = static_cast<uint32_t>(st.changed.nsec) & 0x7FFFFFFF;
  s.sparse = st.allocated < st.size;
  return s;
}

// The sparse bit is not compared, and an item that is no longer a regular file fails.
bool sameAndUnchanged(const Stamp& was, const Status& now) {
  const Stamp s = stampOf(now);
  return now.kind == Kind::file && s.id == was.id && s.size == was.size &&
         s.modifiedSec == was.modifiedSec && s.modifiedNsec == was.modifiedNsec &&
         s.changedSec == was.changedSec && s.changedNsec == was.changedNsec;
}

const char* kindName(const Status& st) {
  switch (st.kind) {
    case Kind::file:
      return "file";
    case Kind::folder:
      return "folder";
    case Kind::link:
      return "symlink";
    case Kind::other:
      break;
  }
  switch (st.other) {
    case OtherKind::fifo:
      return "fifo";
    case OtherKind::socket:
      return "socket";
    case OtherKind::charDevice:
      return "char device";
    case OtherKind::blockDevice:
      return "block device";
    default:
      return "unknown";
  }
}

std::string joinPath(std::string_view dirpath, std::string_view name) {
  std::string out;
  out.reserve(dirpath.size() + 1 + name.size());
  out += dirpath;
  out += hostSeparator();
  out += name;
  return out;
}

std::string withoutTrailingSeparators(std::string path) {
  while (!path.empty() && path.back() == hostSeparator()) path.pop_back();
  return path;
}

FileId idOf(const Dir& dir) {
  return statOf(dir).id;
}

Status statOf(const Dir& dir) {
  return statOf(dir.handle(), dir.path());
}

Dir reopenDirAt(const Dir& parent, const std::string& name, std::string path,
                const std::optional<FileId>& id, std::string_view doing) {
  Dir dir = openDirAt(parent, name, std::move(path));
  // With no id taken at close, nothing can prove identity, so the reopen fails even when the open
  // succeeded.
  if (!id || idOf(dir) != *id) {
    throwError("folder moved or replaced while it was " + std::string(doing), dir.path());
  }
  return dir;
}

std::string readLinkAt(const Dir& dir, const std::string& name) {
  return readLinkAt(dir, name, joinPath(dir.path(), name));
}

Fd openFileAt(const Dir& dir, const std::string& name) {
  return openFileAt(dir, name, joinPath(dir.path(), name));
}

Fd openFileAt(const Dir& dir, const std::string& name, const std::string& path) {
  return std::move(openRegularAt(dir, name, path).fd);
}

bool listWithStatuses(Dir& dir, NameViews& out, NameStore& store, std::vector<Status>& statuses) {
  if (listingHasStatuses()) return internal::listWithStatusesNative(dir, out, store, statuses);
  // Reads the statuses one by one for the names this call appended, from first on, in the same
  // order. An lstatAt failure throws with some of them already appended.
  const size_t first = out.size();
  const bool ascii = listNames(dir, out, store);
  statuses.reserve(statuses.size() + out.size() - first);
  for (size_t k = first; k < out.size(); ++k) statuses.push_back(lstatAt(dir, out[k]));
  return ascii;
}

bool isTempName(std::string_view name) {
  // Needs exactly six characters after the prefix, each a letter or digit, as freshTempName makes
  // them.
  if (name.size() != tempPrefix.size() + 6 || !name.starts_with(tempPrefix)) return false;
  for (const char c : name.substr(tempPrefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The temporary is registered with the interrupt module by the folder's raw handle and its name,
// so a signal can find it.
TempItem::TempItem(const Dir& dir, std::string name)
    : dir_(&dir),
      name_(std::move(name)),
      slot_(interrupt::holdTemp(FdAccess::raw(dir.handle()), name_)) {}

// dir_ is null after commit or a move, and then nothing is unlinked. A temporary already gone
// (ENOENT) is not reported, and any other failure is kept for takeUnremovedTemporaries.
TempItem::~TempItem() {
  if (dir_) {
    const std::string path = joinPath(dir_->path(), name_);
    try {
      unlinkAt(*dir_, name_, path);
    } catch (const Failure& f) {
      if (f.code != ENOENT) internal::noteUnremoved(f);
    }
  }
  support::interrupt::releaseTemp(slot_);
}

std::vector<Failure> takeUnremovedTemporaries() {
  const std::lock_guard lock(internal::unremovedMutex);
  return std::exchange(internal::unremoved, {});
}

// The rename comes first: if it throws, dir_ is still set and the destructor removes the
// temporary. On success the slot is released here and left as -1.
void TempItem::commit(const std::string& finalName, const std::string& path) {
  internal::renameAt(*dir_, name_, finalName, path);
  dir_ = nullptr;
  support::interrupt::releaseTemp(std::exchange(slot_, -1));
}

// Replaces any earlier plan and resets the hit count. faultsArmed is set only when at least one
// fault was given.
FaultGuard::FaultGuard(std::vector<Fault> faults) {
  internal::armed.clear();
  for (Fault& f : faults) internal::armed.push_back({std::move(f), 0});
  internal::faultHits = 0;
  faultsArmed = !internal::armed.empty();
}

FaultGuard::~FaultGuard() {
  internal::armed.clear();
  faultsArmed = false;
}

int FaultGuard::hits() const {
  return internal::faultHits;
}

int FaultGuard::seen(size_t index) const {
  // An index past the plan gives 0 rather than failing.
  return index < internal::armed.size() ? internal::armed[index].seen : 0;
}

}  // namespace support::fs
