#include "backup/bkpstore.h"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "backup/rmtree.h"
#include "copier/arbocopy.h"
#include "support/console.h"
#include "support/failure.h"
#include "support/fixlongpaths.h"
#include "support/interrupt.h"
#include "support/paths.h"
#include "support/platform.h"
#include "support/settings.h"
#include "support/textform.h"
#include "support/wildcard.h"

namespace backup {

int64_t MAXBACKUPS = support::kDefaultMaxBackups;

namespace {

namespace fs = support::fs;
using support::Failure;
using support::shownPath;

std::time_t systemClock() {
  return std::time(nullptr);
}

RunClock runClock = systemClock;

// How many names a run tries for its folder, and how long it waits for them.
constexpr int kRunNameTries = 5;
constexpr auto kRunNameWait = std::chrono::seconds(6);

std::string stampOf(std::time_t when) {
  const std::tm local = support::localTime(when);
  char text[40];
  std::strftime(text, sizeof text, "date%y%m%d-time%H%M%S", &local);
  return text;
}

std::string bkprootPath(const std::string& toroot) {
  return fs::joinPath(toroot, BKPROOTNAME);
}

const fs::Dir& toRoot(Session& session, const std::string& toroot) {
  if (!session.root) session.root.emplace(fs::openDir(toroot));
  return *session.root;
}

// TO's __bkp__, opened once per run without following a link; made when
// `create` and missing. Nothing when missing and not `create`.
const fs::Dir* bkpRoot(Session& session, const std::string& toroot, bool create) {
  if (session.bkproot) return &*session.bkproot;
  const fs::Dir& root = toRoot(session, toroot);
  const std::string path = bkprootPath(toroot);
  std::optional<fs::Status> st = fs::lstatAtIfAny(root, BKPROOTNAME, path);
  if (!st && !create) return nullptr;
  if (!st) {
    try {
      fs::mkdirAt(root, BKPROOTNAME, path);
    } catch (const Failure& f) {
      if (f.code != EEXIST) throw;  // made meanwhile: looked at below
    }
    st = fs::lstatAt(root, BKPROOTNAME, path);
  }
  if (st->kind == fs::Kind::link) {
    support::throwError("the backup root is a symlink: not followed", path);
  }
  if (st->kind != fs::Kind::folder) {
    support::throwError("the backup root is not a folder (a symlink or a file)", path);
  }
  session.bkproot.emplace(fs::enterDirAt(root, BKPROOTNAME, path));
  return &*session.bkproot;
}

bool isKept(const Session& session, const fs::FileId& id) {
  const std::vector<fs::FileId>& kept = session.keptFromPrune;
  return std::find(kept.begin(), kept.end(), id) != kept.end();
}

// The entries of the backup root that are run folders by name, newest first.
std::vector<std::string> runFolderNames(fs::Dir& bkproot) {
  std::vector<std::string> names;
  fs::listNames(bkproot, names);
  const support::Wildcard pattern =
      support::compileWildcard("date*-time*", support::hostWildcardCase());
  std::erase_if(names, [&](const std::string& n) { return !support::wildcardMatch(pattern, n); });
  // Byte order is code-point order for UTF-8: std::string compares bytes
  // unsigned.
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

// The prunee's kind, or nothing when it is FROM or holds it (or has gone).
std::optional<fs::Kind> pruneeKind(const Session& session, const fs::Dir& bkproot,
                                   const std::string& name, const std::string& path) {
  const std::optional<fs::Status> st = fs::lstatAtIfAny(bkproot, name, path);
  if (!st) return std::nullopt;
  if (st->kind == fs::Kind::folder && isKept(session, st->id)) return std::nullopt;
  return st->kind;
}

// True when the prunee went; prints its two lines when it did not.
bool prune(const Session& session, const fs::Dir& bkproot, const std::string& name,
           const std::string& path) {
  try {
    const std::optional<fs::Kind> kind = pruneeKind(session, bkproot, name, path);
    if (!kind) return true;
    support::_print({indent1 + "pruning", shownPath(path)});
    // Only run folders are ours to prune: a file or a link of such a name
    // may be anything, and stays.
    if (*kind != fs::Kind::folder) {
      support::throwError("not a folder: only run folders are pruned", path);
    }
    // A file saved with the read-only attribute keeps it in its run folder;
    // ours to clear there, or no later prune could remove the folder.
    rmtreeAt(bkproot, name, support::FWP(path, true), rmtreeworkaround, ReadOnlyItems::cleared);
    return true;
  } catch (const Failure& f) {
    support::_print({indent1 + "this prunee failed, but pruning continued"});
    support::_print({indent1 + support::detail(f)});
    return false;
  }
}

void announce(Session& session, const std::string& name, const std::string& target,
              const std::string& runfolder, SaveLines lines) {
  if (lines == SaveLines::each) {
    support::_print({indent1 + "backing up " + shownPath(name) + " to " + shownPath(target)});
  } else if (session.firstbkpmsg) {
    support::_print({indent1 + "backing up all items to " + shownPath(runfolder)});
    session.firstbkpmsg = false;
  }
}

// The folder below the run folder that mirrors the TO folder `names` lead to,
// made where missing; each part opened without following a link.
const fs::Dir& mirrorFolder(Session& session, std::span<const std::string> names,
                            const std::string& runpath, const std::string& toroot) {
  const fs::Dir& run = openrunfolder(session, toroot);
  std::string key;
  for (const std::string& n : names) key += n + '/';
  if (session.lastdir && session.lastfolder == key) return *session.lastdir;
  session.lastdir.reset();
  std::optional<fs::Dir> cur;
  std::string path = runpath;
  for (const std::string& n : names) {
    const fs::Dir& parent = cur ? *cur : run;
    path = fs::joinPath(path, n);
    try {
      fs::mkdirAt(parent, n, path);
    } catch (const Failure& f) {
      if (f.code != EEXIST) throw;
    }
    fs::Dir next = fs::enterDirAt(parent, n, path);
    cur.emplace(std::move(next));
  }
  session.lastdir.emplace(cur ? std::move(*cur) : fs::openDirBeneath(run, {}, runpath));
  session.lastfolder = key;
  return *session.lastdir;
}

// Copies the item as it is (as the caller read it last): a folder stopping at
// the first failure and with its cruft, since it is data that TO holds and
// must not be deleted half saved.
void copyItem(Session& session, const Saved& item, const fs::Dir& into, const std::string& target) {
  if (item.stamp) {
    copier::CopyKnown known{fs::Kind::file};
    known.fromStamp = item.stamp;
    known.fromSeen = item.seen;
    copier::copyfile(item.holder, item.name, item.path, into, item.name, target, known);
    return;
  }
  std::optional<fs::Status> read;
  if (!item.status) read = fs::lstatAtIfAny(item.holder, item.name, item.path);
  const fs::Status* st = item.status ? item.status : read ? &*read : nullptr;
  const fs::Kind kind = st ? st->kind : fs::Kind::other;
  if (kind == fs::Kind::file || kind == fs::Kind::link) {
    copier::copyfile(item.holder, item.name, item.path, into, item.name, target, {kind});
  } else if (kind == fs::Kind::folder) {
    copier::copytreeAt(item.holder, item.name, item.path, into, item.name, target,
                       session.copyErrorsReported, copier::OnFailure::stopCopy,
                       copier::Cruft::copy);
  } else {
    support::throwError("unknown file type: " + shownPath(item.path));
  }
}

void saveItem(Session& session, const Saved& item, const std::string& toroot, SaveLines lines) {
  const fs::Dir& run = openrunfolder(session, toroot);
  const std::string runpath = run.path();
  const fs::Dir& into = mirrorFolder(session, item.folder, runpath, toroot);
  const std::string target = fs::joinPath(into.path(), item.name);
  announce(session, item.name, target, runpath, lines);
  copyItem(session, item, into, target);
}

// The names from TO's root to the folder that holds `pathto`, and its name.
struct Placed {
  std::vector<std::string> folder;
  std::string name;
};

Placed place(const std::string& pathto, const std::string& toroot) {
  const std::optional<std::vector<std::string>> names = support::paths::namesFrom(pathto, toroot);
  if (!names || names->empty()) support::throwError("not an item inside TO", pathto);
  Placed placed{*names, names->back()};
  placed.folder.pop_back();
  return placed;
}

}  // namespace

void backupitem(Session& session, const Saved& item, const std::string& toroot, Backups backups,
                SaveLines lines) {
  if (backups == Backups::off) return;
  pruneOrReport(session, toroot, "backups");
  try {
    saveItem(session, item, toroot, lines);
  } catch (const Failure& f) {
    const std::string folder = support::paths::splitLast(item.path).parent;
    support::_print(
        {indent1 + "**Error backing up " + shownPath(item.name) + " in " + shownPath(folder)});
    support::_print({indent1 + support::detail(f)});
    throw;
  }
}

void backupitem(Session& session, const std::string& pathto, const std::string& toroot,
                Backups backups, SaveLines lines) {
  if (backups == Backups::off) return;
  const Placed placed = place(pathto, toroot);
  std::optional<fs::Dir> holder;
  try {
    const std::string folder = support::paths::splitLast(pathto).parent;
    holder.emplace(fs::openDirBeneath(toRoot(session, toroot), placed.folder, folder));
  } catch (const Failure& f) {
    support::_print({indent1 + "**Error backing up " + shownPath(placed.name) + " in " +
                     shownPath(support::paths::splitLast(pathto).parent)});
    support::_print({indent1 + support::detail(f)});
    throw;
  }
  backupitem(session, {*holder, placed.name, pathto, placed.folder}, toroot, backups, lines);
}

void prunebkpdirs(Session& session, const std::string& toroot, int64_t maxbackups) {
  if (session.pruned) return;
  session.pruned = true;  // first: a prune that fails is not tried again in the run
  const fs::Dir* found = bkpRoot(session, toroot, false);
  if (!found) return;
  // A listing of its own: the store's descriptor keeps its offset at the start.
  fs::Dir bkproot = fs::openDirBeneath(*found, {}, found->path());
  const std::vector<std::string> names = runFolderNames(bkproot);
  // Below 2 nothing earlier stays: the run's own folder is the one kept.
  const size_t keep = maxbackups > 1 ? static_cast<size_t>(maxbackups - 1) : 0;
  bool allPruned = true;
  for (size_t k = keep; k < names.size(); ++k) {
    allPruned =
        prune(session, bkproot, names[k], fs::joinPath(bkproot.path(), names[k])) && allPruned;
  }
  if (!allPruned) support::throwError("Some prunes had errors");
}

const fs::Dir& openrunfolder(Session& session, const std::string& toroot) {
  if (session.runfolder) return *session.runfolder;
  const fs::Dir& bkproot = *bkpRoot(session, toroot, true);
  const char* const nofree = "no free run folder name in the next seconds";
  if (session.nofreename) support::throwError(nofree, bkproot.path());
  // Made by this run, though not opened then (the open failed): it is this
  // run's folder, never a taken name to pass over.
  if (!session.runname.empty()) {
    const std::string path = fs::joinPath(bkproot.path(), session.runname);
    session.runfolder.emplace(fs::enterDirAt(bkproot, session.runname, path));
    return *session.runfolder;
  }
  const auto deadline = std::chrono::steady_clock::now() + kRunNameWait;
  std::string tried;
  for (int tries = 0;;) {
    const std::string name = stampOf(runClock());
    if (name == tried) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    tried = name;
    const std::string path = fs::joinPath(bkproot.path(), name);
    try {
      fs::mkdirAt(bkproot, name, path);
    } catch (const Failure& f) {
      // Taken: by an earlier run in this second, or planted. Never reused.
      if (f.code != EEXIST) throw;
      if (++tries == kRunNameTries) break;
      continue;
    }
    session.runname = name;
    support::interrupt::noteRunFolder(path);
    session.runfolder.emplace(fs::enterDirAt(bkproot, name, path));
    return *session.runfolder;
  }
  session.nofreename = true;  // every later save fails at once, without a wait
  support::throwError(nofree, bkproot.path());
}

void pruneOrReport(Session& session, const std::string& toroot, const std::string& goingOn) {
  try {
    prunebkpdirs(session, toroot);
  } catch (const Failure& f) {
    support::_print({indent1 + "prune failed, but " + goingOn + " and tarvex continued"});
    support::_print({indent1 + support::detail(f)});
  }
}

void keepFromPrune(Session& session, const fs::Dir& from) {
  session.keptFromPrune = fs::selfAndAncestors(from);
}

void keepFromPrune(Session& session, const std::string& path) {
  session.keptFromPrune.clear();
  if (path.empty()) return;
  try {
    keepFromPrune(session, fs::openDir(path));
  } catch (const Failure&) {
    // Nothing to keep: no such folder.
  }
}

void useToRoot(Session& session, const fs::Dir& root) {
  session.root.emplace(fs::openDirBeneath(root, {}, root.path()));
}

RunClockOverride::RunClockOverride(RunClock clock) : saved_(runClock) {
  runClock = clock;
}

RunClockOverride::~RunClockOverride() {
  runClock = saved_;
}

}  // namespace backup
