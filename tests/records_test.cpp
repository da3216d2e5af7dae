#include "engine/records.h"

#include <gtest/gtest.h>

#include "engine/runstate.h"

namespace engine {
namespace {

TEST(TotalsTest, TextListsSumsByName) {
  Totals t{"symlinks", "files", "folders"};
  t.raise("files", 120);
  t["folders"] = 14;
  t.raise("symlinks", 2);
  EXPECT_EQ(t.text(), "files: 120, folders: 14, symlinks: 2");
}

TEST(TotalsTest, UnknownSumIsAProgrammingError) {
  Totals t{"files"};
  EXPECT_THROW(t.raise("dirs"), std::logic_error);
}

TEST(MultipleTotalsTest, GroupsPaddedToTheLongestName) {
  MultipleTotals m{{"folders", "files"}, {"replaced", "deleted", "created"}};
  m["files"].raise("created", 3);
  EXPECT_EQ(m.text(),
            "files   => created: 3, deleted: 0, replaced: 0\n"
            "folders => created: 0, deleted: 0, replaced: 0");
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

}  // namespace
}  // namespace engine
