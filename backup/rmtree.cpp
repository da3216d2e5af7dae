#include "backup/rmtree.h"

#include <errno.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "support/console.h"
#include "support/deepwalk.h"
#include "support/fixlongpaths.h"
#include "support/platform.h"
#include "support/textform.h"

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

// Runs `remove`, the deletion of item `name` of `dir`. When the system
// refuses it (EACCES) and the removal may clear the item's read-only
// attribute, clears it and runs `remove` once more; without such an
// attribute, or when it cannot be cleared, the first failure stands.
template <typename Remove>
void removeClearing(ReadOnlyItems readOnly, const fs::Dir& dir, const std::string& name,
                    const std::string& path, Remove remove) {
  try {
    remove();
    return;
  } catch (const Failure& f) {
    if (readOnly == ReadOnlyItems::kept || f.code != EACCES) throw;
    bool cleared = false;
    try {
      cleared = fs::clearReadOnlyAt(dir, name, path);
    } catch (const Failure&) {
    }
    if (!cleared) throw;
  }
  remove();
}

// One folder of the removal, and the names still to remove in it.
struct Level {
  fs::LevelFolders<1> folders;
  std::vector<std::string> names;
  size_t next = 0;
};

// Removes the content of a folder with its own stack of folders, so that
// neither the call stack nor the open descriptors grow with the depth. A
// folder that is the root of a mount of FROM or TO is never entered: its
// failure goes to the hook like any other. Each try block holds one step
// only, so that a failure the hook throws is never taken for the failure of
// a later step.
class Removal {
 public:
  Removal(RemovalHook hook, ReadOnlyItems readOnly) : hook_(hook), readOnly_(readOnly) {}

  // Empties the open folder `top`, which stays open.
  void run(fs::Dir top) {
    Level root;
    const std::string path = top.path();
    list(top, root.names);
    root.folders.dir[0] = std::make_shared<const fs::Dir>(std::move(top));
    walk_.start(std::move(root), {path});
    while (true) {
      Level& level = walk_.top();
      if (level.next < level.names.size()) {
        step(level.names[level.next++]);
        continue;
      }
      if (walk_.size() == 1) return;
      leave();
    }
  }

 private:
  void list(fs::Dir& dir, std::vector<std::string>& names) {
    try {
      fs::listNames(dir, names);
    } catch (const Failure& f) {
      names.clear();
      hook_(RemovalStep::listFolder, dir.path(), f);
    }
  }

  void step(const std::string& name) {
    walk_.ensureOpen(kNothingMore);
    const fs::Dir& dir = walk_.dir(0);
    const std::string path = fs::joinPath(walk_.path(0), name);
    fs::Status st;
    try {
      st = fs::lstatAt(dir, name, path);
    } catch (const Failure& f) {
      hook_(RemovalStep::readStatus, path, f);
      return;
    }
    if (st.kind == fs::Kind::folder) {
      enter(dir, name, path, st.id);
      return;
    }
    try {
      removeClearing(readOnly_, dir, name, path, [&] { fs::unlinkAt(dir, name, path); });
    } catch (const Failure& f) {
      hook_(RemovalStep::deleteEntry, path, f);
    }
  }

  void enter(const fs::Dir& parent, const std::string& name, const std::string& path,
             const fs::FileId& id) {
    Level level;
    level.folders.name[0] = name;
    level.folders.id[0] = id;
    std::optional<fs::Dir> dir;
    try {
      dir.emplace(fs::enterDirAt(parent, name, path));
    } catch (const Failure& f) {
      hook_(RemovalStep::listFolder, path, f);
    }
    // A folder that could not be opened has nothing to list; its removal is
    // tried all the same.
    if (dir) {
      list(*dir, level.names);
      level.folders.dir[0] = std::make_shared<const fs::Dir>(std::move(*dir));
    }
    walk_.enter(std::move(level), kNothingMore);
  }

  // Removes the deepest folder, emptied, from its parent.
  void leave() {
    const std::string name = walk_.top().folders.name[0];
    const std::string path = walk_.path(0);
    walk_.leave();  // Windows cannot remove a folder that is open
    walk_.ensureOpen(kNothingMore);
    const fs::Dir& parent = walk_.dir(0);
    try {
      removeClearing(readOnly_, parent, name, path, [&] { fs::rmdirAt(parent, name, path); });
    } catch (const Failure& f) {
      hook_(RemovalStep::removeFolder, path, f);
    }
  }

  static constexpr auto kNothingMore = [](size_t) {};

  RemovalHook hook_;
  ReadOnlyItems readOnly_;
  fs::DeepWalk<Level, 1> walk_{"removed"};
};

// Empties the open folder `dir` and closes it.
void removeContents(fs::Dir dir, RemovalHook hook, ReadOnlyItems readOnly) {
  Removal(hook, readOnly).run(std::move(dir));
}

}  // namespace

void rmtreeworkaround(RemovalStep step, const std::string& fullpath,
                      const support::Failure& failure) {
  if (support::RunningOnWindows && step == RemovalStep::removeFolder && retryRemoval(fullpath)) {
    return;
  }
  if (failure.code == ENOENT && support::RunningOnMac && lastPart(fullpath).starts_with("._")) {
    support::_print(
        {"**Note: ignored FileNotFoundError for AppleDouble", support::shownPath(fullpath)});
    return;
  }
  throw failure;
}

void rmtreeAt(const fs::Dir& parent, const std::string& name, const std::string& path,
              RemovalHook hook, ReadOnlyItems readOnly) {
  std::optional<fs::Dir> dir;
  try {
    dir.emplace(fs::enterDirAt(parent, name, path));
  } catch (const Failure& f) {
    hook(RemovalStep::listFolder, path, f);
  }
  if (dir) removeContents(std::move(*dir), hook, readOnly);  // closed before its removal
  try {
    removeClearing(readOnly, parent, name, path, [&] { fs::rmdirAt(parent, name, path); });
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
  if (dir) removeContents(std::move(*dir), hook, ReadOnlyItems::kept);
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
