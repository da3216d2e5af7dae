#include "backup/rmtree.h"

#include <errno.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "support/console.h"
#include "support/fixlongpaths.h"
#include "support/platform.h"

namespace backup {
namespace {

namespace fs = support::fs;
using support::Failure;

void realSleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

RetrySleep retrySleep = realSleep;

// The Windows retry of a folder removal: true when the folder went, or had
// gone already.
bool retryRemoval(const std::string& fullpath) {
  for (double wait = 0.001; wait < 1.0; wait *= 2) {
    support::_print({indent2 + "retrying rmdir"});
    try {
      fs::removeDir(fullpath);
      return true;
    } catch (const Failure& f) {
      if (f.code == ENOENT) return true;
    }
    retrySleep(wait);
  }
  return false;
}

std::string_view lastPart(std::string_view path) {
  const size_t cut = path.find_last_of(support::RunningOnWindows ? "/\\" : "/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

void removeContents(fs::Dir& dir, RemovalHook hook);

void removeEntry(const fs::Dir& dir, const std::string& name, RemovalHook hook) {
  const std::string path = fs::joinPath(dir.path(), name);
  mode_t kind = 0;
  try {
    kind = fs::lstatAt(dir, name, path).st_mode;
  } catch (const Failure& f) {
    hook(RemovalStep::readStatus, path, f);
    return;
  }
  if (S_ISDIR(kind)) {
    rmtreeAt(dir, name, path, hook);
    return;
  }
  try {
    fs::unlinkAt(dir, name, path);
  } catch (const Failure& f) {
    hook(RemovalStep::deleteEntry, path, f);
  }
}

// Each try block holds one step only, so that a failure the hook throws is
// never taken for the failure of a later step.
void removeContents(fs::Dir& dir, RemovalHook hook) {
  std::vector<std::string> names;
  try {
    fs::listNames(dir, names);
  } catch (const Failure& f) {
    hook(RemovalStep::listFolder, dir.path(), f);
    return;
  }
  for (const std::string& name : names) removeEntry(dir, name, hook);
}

}  // namespace

void rmtreeworkaround(RemovalStep step, const std::string& fullpath,
                      const support::Failure& failure) {
  if (support::RunningOnWindows && step == RemovalStep::removeFolder && retryRemoval(fullpath)) {
    return;
  }
  if (failure.code == ENOENT && support::RunningOnMac && lastPart(fullpath).starts_with("._")) {
    support::_print({"**Note: ignored FileNotFoundError for AppleDouble", fullpath});
    return;
  }
  throw failure;
}

void rmtreeAt(const fs::Dir& parent, const std::string& name, const std::string& path,
              RemovalHook hook) {
  std::optional<fs::Dir> dir;
  try {
    dir.emplace(fs::openDirAt(parent, name, path));
  } catch (const Failure& f) {
    hook(RemovalStep::listFolder, path, f);
  }
  if (dir) {
    removeContents(*dir, hook);
    dir.reset();  // Windows cannot remove a folder that is open
  }
  try {
    fs::rmdirAt(parent, name, path);
  } catch (const Failure& f) {
    hook(RemovalStep::removeFolder, path, f);
  }
}

void rmtree(const std::string& path, RemovalHook hook) {
  // A trailing separator would make the system follow a symlink at the end;
  // a root of separators only stays as it is.
  const std::string bare = fs::withoutTrailingSeparators(path);
  const std::string top = support::FWP(bare.empty() ? path : bare, true);
  std::optional<fs::Dir> dir;
  try {
    dir.emplace(fs::openDirNoFollow(top));
  } catch (const Failure& f) {
    hook(RemovalStep::listFolder, top, f);
  }
  if (dir) {
    removeContents(*dir, hook);
    dir.reset();
  }
  try {
    fs::removeDir(top);
  } catch (const Failure& f) {
    hook(RemovalStep::removeFolder, top, f);
  }
}

RetrySleepOverride::RetrySleepOverride(RetrySleep sleep) : saved_(retrySleep) {
  retrySleep = sleep;
}

RetrySleepOverride::~RetrySleepOverride() {
  retrySleep = saved_;
}

}  // namespace backup
