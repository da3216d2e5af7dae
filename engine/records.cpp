/*
 * Builds folder paths and root-to-folder name chains by following each pair's parent index up to
 * its root pair, and formats the run's compare and resolve tallies as text.
 */
#include "engine/records.h"

#include <algorithm>

#include "support/platform.h"

namespace engine {

FolderIndex FolderTable::add(FolderPair pair) {
  pairs_.push_back(std::move(pair));
  // The new pair's index is its position, so the third pair added gets 2; a parent must be added
  // before its sub-folders for their `parent` to name it.
  return static_cast<FolderIndex>(pairs_.size() - 1);
}

void FolderTable::appendPath(FolderIndex index, Side side, std::string& out) const {
  // Climbed without recursion: a table may be as deep as any tree.
  thread_local std::vector<FolderIndex> chain;
  // The reused buffer keeps the previous call's chain, so it must be emptied first.
  chain.clear();
  // Collects indices leaf first, ending at the root pair, whose name is its whole path.
  for (FolderIndex at = index; at != kNoFolder; at = pairs_[at].parent) chain.push_back(at);
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
    // Separators go only between names: root "/a" and pair "b" give "/a" then the separator then
    // "b".
    if (at != chain.rbegin()) out += support::hostSeparator();
    out += pairs_[*at].name(side);
  }
}

std::string FolderTable::path(FolderIndex index, Side side) const {
  std::string out;
  appendPath(index, side, out);
  return out;
}

std::vector<std::string> FolderTable::namesBelowRoot(FolderIndex index, Side side) const {
  std::vector<std::string> names;
  // Stops before the root pair, so a root index yields no names.
  for (FolderIndex at = index; pairs_[at].parent != kNoFolder; at = pairs_[at].parent) {
    names.push_back(pairs_[at].name(side));
  }
  std::reverse(names.begin(), names.end());
  return names;
}

std::string CompareCounts::text() const {
  return "files: " + std::to_string(files) + ", folders: " + std::to_string(folders) +
         ", symlinks: " + std::to_string(symlinks);
}

std::string ResolveCounts::text() const {
  auto line = [&](const char* name, Changed item) {
    return std::string(name) + " => created: " + std::to_string((*this)(item, Change::created)) +
           ", deleted: " + std::to_string((*this)(item, Change::deleted)) +
           ", replaced: " + std::to_string((*this)(item, Change::replaced));
  };
  return line("files  ", Changed::files) + "\n" + line("folders", Changed::folders);
}

}  // namespace engine
