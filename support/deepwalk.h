// The open folders of a walk that goes deeper than descriptors allow: the
// comparison, the tree copy, the removal and the check of a copy keep their
// own stack of levels, one folder per tree and level (one tree for a
// removal, two in step for the others), instead of recursing.
//
// Of a stack whose deepest level is `top`, a level stays open when it is the
// top level, one of the few nearest the deepest, or at a power-of-two distance
// above them, so that a chain of any depth holds about 8 + log2(depth)
// folders open per tree. A closed level is opened again, when the walk climbs
// back to it, from the nearest open level above, one name at a time and never
// through a symlink, and must be the folder that was left (by identity):
// anything else is the failure "folder moved or replaced while it was <doing>".
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fs.h"
#include "support/platform.h"

namespace support::fs {

inline bool keepFolderOpen(size_t level, size_t top) {
  constexpr size_t kNearLevels = 8;
  if (level == 0) return true;
  const size_t distance = top - level;
  return distance <= kNearLevels || level % std::bit_floor(distance) == 0;
}

// The folders of one level of a deep walk, one on each of its `Sides` trees.
template <size_t Sides>
struct LevelFolders {
  std::array<std::shared_ptr<const Dir>, Sides> dir;  // open; null while closed
  std::array<std::string, Sides> name;                // in the level above; none at the top
  std::array<std::optional<FileId>, Sides> id;        // what a reopened folder must be
  std::array<size_t, Sides> pathLength{};             // of the level's path
};

// A walk's stack of levels. `Level` is the walk's own record of a level, with
// a member `folders` of type LevelFolders<Sides>; the stack keeps the paths
// of the deepest level, and each level's path is the start of those.
template <typename Level, size_t Sides>
class DeepWalk {
 public:
  // `doing` ("compared", "copied", "removed") names the walk in the failure of
  // a reopening.
  explicit DeepWalk(const char* doing) : doing_(doing) {}

  // Starts the walk at the folders of `level`, which the caller opened, with
  // their paths.
  Level& start(Level level, const std::array<std::string, Sides>& paths) {
    levels_.clear();
    open_.clear();
    for (size_t s = 0; s < Sides; ++s) {
      paths_[s] = paths[s];
      level.folders.pathLength[s] = paths_[s].size();
    }
    open_.push_back(0);
    return levels_.emplace_back(std::move(level));
  }

  // Goes down into `level`, a sub-folder of the deepest level on each tree,
  // named by its `folders.name`. Its folders, opened by the caller, may be
  // missing (a folder that could not be opened); then the level stays
  // closed. Levels no longer kept open are closed, each told to
  // `closed(index)` once its folders are let go of.
  template <typename Closed>
  Level& enter(Level level, Closed closed) {
    for (size_t s = 0; s < Sides; ++s) {
      paths_[s] += hostSeparator();
      paths_[s] += level.folders.name[s];
      level.folders.pathLength[s] = paths_[s].size();
    }
    const size_t index = levels_.size();
    const bool opened = level.folders.dir[0] != nullptr;
    Level& entered = levels_.emplace_back(std::move(level));
    if (opened) {
      closeFarLevels(index, closed);
      open_.push_back(index);
    }
    return entered;
  }

  // Leaves the deepest level; its folders are let go of.
  void leave() {
    const size_t index = levels_.size() - 1;
    if (!open_.empty() && open_.back() == index) open_.pop_back();
    levels_.pop_back();
    if (levels_.empty()) return;
    for (size_t s = 0; s < Sides; ++s) paths_[s].resize(levels_.back().folders.pathLength[s]);
  }

  // Makes sure the deepest level's folders are open: closed levels are opened
  // again from the nearest open one, one name at a time, each checked to be
  // the folder the walk left. A level opened again that is no longer kept
  // open closes its parent's folders, told to `closed(index)`.
  template <typename Closed>
  void ensureOpen(Closed closed) {
    const size_t top = levels_.size() - 1;
    if (levels_[top].folders.dir[0]) return;
    for (size_t index = open_.back() + 1; index <= top; ++index) {
      const LevelFolders<Sides>& parent = levels_[index - 1].folders;
      LevelFolders<Sides>& f = levels_[index].folders;
      for (size_t s = 0; s < Sides; ++s) {
        f.dir[s] = std::make_shared<const Dir>(reopenDirAt(
            *parent.dir[s], f.name[s], paths_[s].substr(0, f.pathLength[s]), f.id[s], doing_));
      }
      if (!keepFolderOpen(index - 1, top)) {
        close(index - 1, closed);
        open_.pop_back();
      }
      open_.push_back(index);
    }
  }

  bool empty() const { return levels_.empty(); }
  size_t size() const { return levels_.size(); }
  Level& top() { return levels_.back(); }
  Level& operator[](size_t index) { return levels_[index]; }
  // The deepest level's folder on tree `side`, once ensureOpen has run.
  const Dir& dir(size_t side) const { return *levels_.back().folders.dir[side]; }
  // The path of the deepest level on tree `side`, and of level `index`.
  const std::string& path(size_t side) const { return paths_[side]; }
  std::string pathOf(size_t index, size_t side) const {
    return paths_[side].substr(0, levels_[index].folders.pathLength[side]);
  }

 private:
  // Closes a level's folders; each identity not known yet is read first, so
  // that the level can be checked when it is opened again (one that cannot
  // be read makes that reopening fail).
  template <typename Closed>
  void close(size_t index, Closed& closed) {
    LevelFolders<Sides>& f = levels_[index].folders;
    for (size_t s = 0; s < Sides; ++s) {
      if (!f.id[s] && f.dir[s]) {
        try {
          f.id[s] = idOf(*f.dir[s]);
        } catch (const Failure&) {
        }
      }
      f.dir[s].reset();
    }
    closed(index);
  }

  template <typename Closed>
  void closeFarLevels(size_t top, Closed& closed) {
    std::erase_if(open_, [&](size_t index) {
      if (keepFolderOpen(index, top)) return false;
      close(index, closed);
      return true;
    });
  }

  const char* doing_;
  std::array<std::string, Sides> paths_;  // of the deepest level: one copy, however deep
  std::deque<Level> levels_;              // a deque: levels stay in place as it grows
  std::vector<size_t> open_;              // levels whose folders are open, shallowest first
};

}  // namespace support::fs
