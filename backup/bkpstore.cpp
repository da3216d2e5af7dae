#include "backup/bkpstore.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "backup/rmtree.h"
#include "copier/arbocopy.h"
#include "support/console.h"
#include "support/failure.h"
#include "support/fs.h"
#include "support/platform.h"
#include "support/settings.h"
#include "support/wildcard.h"

namespace backup {

int64_t MAXBACKUPS = support::kDefaultMaxBackups;

namespace {

namespace fs = support::fs;
using support::Failure;

// Run-wide state: one process runs one merge.
std::string datetimestamp;  // the run folder name, once fixed
bool pruned = false;        // the prune has been tried in this run
bool firstbkpmsg = true;    // the quiet-mode line is still to come

// The real path of the folder kept from the prune, or empty.
std::string keptFromPrune;

std::time_t systemClock() {
  return std::time(nullptr);
}

RunClock runClock = systemClock;

bool isSeparator(char c) {
  return c == '/' || c == support::hostSeparator();
}

// True when `inner` is `outer` or lies below it; both are real paths.
bool isSameOrInside(const std::string& inner, const std::string& outer) {
  if (!inner.starts_with(outer)) return false;
  return inner.size() == outer.size() || isSeparator(outer.back()) ||
         isSeparator(inner[outer.size()]);
}

bool keptEntry(const std::string& path) {
  if (keptFromPrune.empty()) return false;
  const std::optional<std::string> real = fs::realPath(path);
  return real && isSameOrInside(keptFromPrune, *real);
}

// The entries of the backup root that are run folders by name, newest first.
std::vector<std::string> runFolderNames(const std::string& bkproot) {
  fs::Dir dir = fs::openDir(bkproot);
  std::vector<std::string> names;
  fs::listNames(dir, names);
  const support::Wildcard pattern =
      support::compileWildcard("date*-time*", support::hostWildcardCase());
  std::erase_if(names, [&](const std::string& n) { return !support::wildcardMatch(pattern, n); });
  // Byte order is code-point order for UTF-8: std::string compares bytes
  // unsigned.
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

// True when the prunee went; prints its two lines when it did not.
bool prune(const std::string& path) {
  support::_print({indent1 + "pruning", path});
  try {
    rmtree(path);
    return true;
  } catch (const Failure& f) {
    support::_print({indent1 + "this prunee failed, but pruning continued"});
    support::_print({indent1 + support::detail(f)});
    return false;
  }
}

// pathto is toroot, a separator and at least one character more.
bool isBelowRoot(const std::string& pathto, const std::string& toroot) {
  return pathto.size() > toroot.size() + 1 && pathto.starts_with(toroot) &&
         pathto[toroot.size()] == support::hostSeparator();
}

void announce(const std::string& name, const std::string& target, const std::string& runfolder,
              bool quiet) {
  if (!quiet) {
    support::_print({indent1 + "backing up " + name + " to " + target});
  } else if (firstbkpmsg) {
    support::_print({indent1 + "backing up all items to " + runfolder});
    firstbkpmsg = false;
  }
}

// Copies the item as it is now: a folder in strict mode and with its cruft,
// since it is data that TO holds and must not be deleted half saved.
void copyItem(const std::string& pathto, const std::string& target) {
  const std::optional<struct stat> st = fs::lstatIfAny(pathto);
  const mode_t kind = st ? st->st_mode & S_IFMT : 0;
  if (S_ISREG(kind) || S_ISLNK(kind)) {
    copier::copyfile(pathto, target);
  } else if (S_ISDIR(kind)) {
    fs::makeDir(target);
    copier::copytree(pathto, target, /*strict=*/true, /*skipcruft=*/false);
  } else {
    support::throwError("unknown file type: " + pathto);
  }
}

void saveItem(const std::string& pathto, const std::string& toroot, const std::string& folder,
              const std::string& name, bool quiet) {
  const std::string runfolder = makerunfolder(toroot);
  const std::string bkpfolder = folder.size() > toroot.size()
                                    ? fs::joinPath(runfolder, folder.substr(toroot.size() + 1))
                                    : runfolder;
  makedirs_ifneeded(bkpfolder);
  const std::string target = fs::joinPath(bkpfolder, name);
  announce(name, target, runfolder, quiet);
  copyItem(pathto, target);
}

}  // namespace

void backupitem(const std::string& pathto, const std::string& toroot, bool dobackup, bool quiet) {
  if (!dobackup) return;
  if (!isBelowRoot(pathto, toroot)) support::throwError("not an item inside TO", pathto);
  pruneOrReport(toroot, "backups");
  const size_t cut = pathto.rfind(support::hostSeparator());
  const std::string folder = pathto.substr(0, cut);
  const std::string name = pathto.substr(cut + 1);
  try {
    saveItem(pathto, toroot, folder, name, quiet);
  } catch (const Failure&) {
    support::_print({indent1 + "**Error backing up " + name + " in " + folder});
    throw;
  }
}

std::string makeruntimestamp() {
  if (datetimestamp.empty()) {
    const std::time_t now = runClock();
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[40];
    std::strftime(text, sizeof text, "date%y%m%d-time%H%M%S", &local);
    datetimestamp = text;
  }
  return datetimestamp;
}

void prunebkpdirs(const std::string& toroot, int64_t maxbackups) {
  if (pruned) return;
  pruned = true;  // first: a prune that fails is not tried again in the run
  const std::string bkproot = fs::joinPath(toroot, BKPROOTNAME);
  const std::optional<struct stat> st = fs::lstatIfAny(bkproot);
  if (!st) return;
  if (S_ISLNK(st->st_mode))
    support::throwError("the backup root is a symlink: not followed", bkproot);
  const std::vector<std::string> names = runFolderNames(bkproot);
  // Below 2 nothing earlier stays: the run's own folder is the one kept.
  const size_t keep = maxbackups > 1 ? static_cast<size_t>(maxbackups - 1) : 0;
  bool allPruned = true;
  for (size_t k = keep; k < names.size(); ++k) {
    const std::string path = fs::joinPath(bkproot, names[k]);
    if (keptEntry(path)) continue;
    allPruned = prune(path) && allPruned;
  }
  if (!allPruned) support::throwError("Some prunes had errors");
}

std::string makerunfolder(const std::string& toroot) {
  const std::string bkproot = fs::joinPath(toroot, BKPROOTNAME);
  const std::optional<struct stat> st = fs::lstatIfAny(bkproot);
  if (st && !S_ISDIR(st->st_mode)) {
    support::throwError("the backup root is not a folder (a symlink or a file)", bkproot);
  }
  const std::string runfolder = fs::joinPath(bkproot, makeruntimestamp());
  makedirs_ifneeded(runfolder);
  return runfolder;
}

void makedirs_ifneeded(const std::string& dirpath) {
  if (fs::isDir(dirpath)) return;
  size_t end = dirpath.size();
  while (end > 0 && isSeparator(dirpath[end - 1])) --end;
  const size_t cut = dirpath.find_last_of(support::RunningOnWindows ? "/\\" : "/", end - 1);
  // A root ("/", "C:\") or a bare name has no parent to make.
  if (cut != std::string::npos && cut > 0 && dirpath[cut - 1] != ':') {
    makedirs_ifneeded(dirpath.substr(0, cut));
  }
  try {
    fs::makeDir(dirpath);
  } catch (const Failure& f) {
    // Made meanwhile by someone else: no failure either.
    if (f.code != EEXIST || !fs::isDir(dirpath)) throw;
  }
}

void pruneOrReport(const std::string& toroot, const std::string& goingOn) {
  try {
    prunebkpdirs(toroot);
  } catch (const Failure& f) {
    support::_print({indent1 + "prune failed, but " + goingOn + " and tarvex continued"});
    support::_print({indent1 + support::detail(f)});
  }
}

void keepFromPrune(const std::string& path) {
  keptFromPrune = path.empty() ? std::string() : fs::realPath(path).value_or(std::string());
}

void resetBackupState() {
  datetimestamp.clear();
  pruned = false;
  firstbkpmsg = true;
}

RunClockOverride::RunClockOverride(RunClock clock) : saved_(runClock) {
  runClock = clock;
}

RunClockOverride::~RunClockOverride() {
  runClock = saved_;
}

}  // namespace backup
