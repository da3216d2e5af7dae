// End-to-end runs of tarvex on real trees: exact output lines and statuses.
#include <gtest/gtest.h>

#include "testutil.h"

namespace {

using testutil::lines;
using testutil::run;

const std::string kRule(79, '-');

TEST(E2eReportTest, TwoEmptyRootsReportNothing) {
  testutil::TempDir tmp;
  testutil::makeDirs(tmp / "F");
  testutil::makeDirs(tmp / "T");
  const auto r = run({TARVEX_BIN, tmp / "F", tmp / "T", "-report"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto out = lines(r.out);
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[0], "tarvex 3.3 starting");
  EXPECT_EQ(out[1], kRule + " ");
  EXPECT_EQ(out[2], "*Collecting tree differences");
  EXPECT_EQ(out[3], "comparing [" + tmp / "F" + "] [" + tmp / "T" + "]");
  EXPECT_TRUE(out[4].starts_with("Phase runtime: ")) << out[4];
  EXPECT_EQ(out.back(), "Finished.");
}

}  // namespace
