/*
 * Checks the text forms of CompareCounts and ResolveCounts, that a new RunState starts with zero
 * counts and clear flags, and how FolderTable builds each side's path by following a pair's
 * parents up to its root pair.
 */
#include "engine/records.h"

#include <gtest/gtest.h>

#include "engine/runstate.h"
#include "support/platform.h"

namespace engine {
namespace {

TEST(CountsTest, TextFormsNameEverySum) {
  CompareCounts compared;
  compared.files = 120;
  compared.folders = 14;
  compared.symlinks = 2;
  EXPECT_EQ(compared.text(), "files: 120, folders: 14, symlinks: 2");
  ResolveCounts resolved;
  // Indexing by kind and change gives a count that can be changed in place. text lists all three
  // changes for each kind, zeros included.
  ++resolved(Changed::files, Change::created);
  resolved(Changed::folders, Change::deleted) = 7;
  EXPECT_EQ(resolved.text(),
            "files   => created: 1, deleted: 0, replaced: 0\n"
            "folders => created: 0, deleted: 7, replaced: 0");
}

TEST(RunStateTest, NewRunStartsEverythingAtZero) {
  const RunState state;
  EXPECT_EQ(state.countcompare.text(), "files: 0, folders: 0, symlinks: 0");
  EXPECT_EQ(state.countresolve.text(),
            "files   => created: 0, deleted: 0, replaced: 0\n"
            "folders => created: 0, deleted: 0, replaced: 0");
  EXPECT_FALSE(state.anyErrorsReported);
  EXPECT_FALSE(state.copyErrorsReported);
  EXPECT_FALSE(state.backup.copyErrorsReported);
  EXPECT_FALSE(state.inputEnded);
}

// A folder pair's path is its root's and its names below, each side spelled
// as its own disk spells it, joined by the host's separator.
TEST(FolderTableTest, PathsJoinEachSidesNamesBelowItsRoot) {
  FolderTable table;
  const FolderIndex root = table.add({kNoFolder, "/x/FROM", "/x/TO", {}, {}});
  // The two sides of this pair are spelled differently, and each side's path must use its own
  // spelling.
  const FolderIndex sub = table.add({root, "caf\xc3\xa9", "cafe\xcc\x81", {}, {}});
  const FolderIndex deep = table.add({sub, "d", "d", {}, {}});
  EXPECT_EQ(table.path(root, Side::from), "/x/FROM");
  EXPECT_EQ(table.path(deep, Side::from), "/x/FROM/caf\xc3\xa9/d");
  EXPECT_EQ(table.path(deep, Side::to), "/x/TO/cafe\xcc\x81/d");
  // namesBelowRoot leaves out the root's own path, so for the root pair it is empty.
  EXPECT_EQ(table.namesBelowRoot(deep, Side::to), (std::vector<std::string>{"cafe\xcc\x81", "d"}));
  EXPECT_TRUE(table.namesBelowRoot(root, Side::to).empty());
  // Under win32 the names are joined with a backslash, while the root text stays as given.
  support::PlatformOverride windows("win32");
  EXPECT_EQ(table.path(deep, Side::from), "/x/FROM\\caf\xc3\xa9\\d");
}

}  // namespace
}  // namespace engine
