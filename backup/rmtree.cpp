#include "backup/rmtree.h"

#include <errno.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "support/console.h"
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

// One folder of the removal: open or not, its identity once closed, and the
// names still to remove in it.
struct Level {
  std::optional<fs::Dir> dir;
  std::string name;              // in the parent folder
  size_t len = 0;                // of its path, which begins that of the deepest folder
  std::optional<fs::FileId> id;  // none when it could not be read
  std::vector<std::string> names;
  size_t next = 0;
};

// Removes the content of a folder with its own stack of folders, so that
// neither the call stack nor the open descriptors grow with the depth: far
// levels are closed and reopened by name from the nearest open level, never
// through a link, each checked to be the folder that was left; one that is
// not ends the removal. Each try block holds one step only, so that a
// failure the hook throws is never taken for the failure of a later step.
class Removal {
 public:
  explicit Removal(RemovalHook hook) : hook_(hook) {}

  // Empties the open folder `top`, which stays open.
  void run(fs::Dir top) {
    Level& root = stack_.emplace_back();
    root.dir.emplace(std::move(top));
    path_ = root.dir->path();
    root.len = path_.size();
    open_.push_back(0);
    list(root);
    while (true) {
      Level& level = stack_.back();
      if (level.next < level.names.size()) {
        step(level.names[level.next++]);
        continue;
      }
      if (stack_.size() == 1) return;
      leave();
    }
  }

 private:
  void list(Level& level) {
    try {
      fs::listNames(*level.dir, level.names);
    } catch (const Failure& f) {
      level.names.clear();
      hook_(RemovalStep::listFolder, level.dir->path(), f);
    }
  }

  void step(const std::string& name) {
    ensureOpen();
    const fs::Dir& dir = *stack_.back().dir;
    const std::string path = fs::joinPath(dir.path(), name);
    fs::Kind kind = fs::Kind::other;
    try {
      kind = fs::lstatAt(dir, name, path).kind;
    } catch (const Failure& f) {
      hook_(RemovalStep::readStatus, path, f);
      return;
    }
    if (kind == fs::Kind::folder) {
      enter(dir, name, path);
      return;
    }
    try {
      fs::unlinkAt(dir, name, path);
    } catch (const Failure& f) {
      hook_(RemovalStep::deleteEntry, path, f);
    }
  }

  void enter(const fs::Dir& parent, const std::string& name, const std::string& path) {
    std::optional<fs::Dir> dir;
    try {
      dir.emplace(fs::openDirAt(parent, name, path));
    } catch (const Failure& f) {
      hook_(RemovalStep::listFolder, path, f);
    }
    const size_t top = stack_.size();
    Level& level = stack_.emplace_back();
    level.name = name;
    path_ = path;
    level.len = path_.size();
    if (!dir) return;  // nothing to list; its removal is tried all the same
    level.dir = std::move(dir);
    closeFarLevels(top);
    open_.push_back(top);
    list(level);
  }

  // Removes the top folder, emptied, from its parent.
  void leave() {
    const size_t top = stack_.size() - 1;
    if (!open_.empty() && open_.back() == top) open_.pop_back();
    const std::string name = std::move(stack_.back().name);
    const std::string path = path_;
    stack_.pop_back();  // Windows cannot remove a folder that is open
    path_.resize(stack_.back().len);
    ensureOpen();
    try {
      fs::rmdirAt(*stack_.back().dir, name, path);
    } catch (const Failure& f) {
      hook_(RemovalStep::removeFolder, path, f);
    }
  }

  void closeFarLevels(size_t top) {
    std::erase_if(open_, [&](size_t index) {
      if (fs::keepFolderOpen(index, top)) return false;
      Level& level = stack_[index];
      try {
        level.id = fs::idOf(*level.dir);
      } catch (const Failure&) {
        level.id.reset();  // its reopening will fail
      }
      level.dir.reset();
      return true;
    });
  }

  // Makes sure the top folder is open: closed levels are reopened from the
  // nearest open one, one component at a time.
  void ensureOpen() {
    const size_t top = stack_.size() - 1;
    if (stack_[top].dir) return;
    for (size_t index = open_.back() + 1; index <= top; ++index) {
      Level& level = stack_[index];
      level.dir.emplace(fs::reopenDirAt(*stack_[index - 1].dir, level.name,
                                        path_.substr(0, level.len), level.id, "removed"));
      if (!fs::keepFolderOpen(index - 1, top)) {
        stack_[index - 1].dir.reset();
        open_.pop_back();
      }
      open_.push_back(index);
    }
  }

  RemovalHook hook_;
  std::string path_;          // of the deepest folder: one copy, however deep
  std::deque<Level> stack_;   // a deque: levels stay in place as it grows
  std::vector<size_t> open_;  // levels whose folders are open, shallowest first
};

// Empties the open folder `dir` and closes it.
void removeContents(fs::Dir dir, RemovalHook hook) {
  Removal(hook).run(std::move(dir));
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
              RemovalHook hook) {
  std::optional<fs::Dir> dir;
  try {
    dir.emplace(fs::openDirAt(parent, name, path));
  } catch (const Failure& f) {
    hook(RemovalStep::listFolder, path, f);
  }
  if (dir) removeContents(std::move(*dir), hook);  // closed before its removal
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
  if (dir) removeContents(std::move(*dir), hook);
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
