#include "engine/report.h"

#include <gtest/gtest.h>

#include "support/console.h"
#include "testutil.h"

namespace engine {
namespace {

using Kind = ReportValue::Kind;

ReportValue text(std::string_view t) {
  return {Kind::text, t, {}};
}
ReportValue record(std::vector<ReportValue> items) {
  return {Kind::record, {}, std::move(items)};
}
ReportValue list(std::vector<ReportValue> items) {
  return {Kind::list, {}, std::move(items)};
}

TEST(RenderTest, ExamplesAtEightyColumns) {
  EXPECT_EQ(
      renderBody(list({record({text("a.txt"), text("/x/FROM"), text("/x/TO"), text("modtime")})})),
      "[('a.txt', '/x/FROM', '/x/TO', 'modtime')]");
  EXPECT_EQ(renderBody(list({record({text("a.txt"), text("/home/ann/FROM/docs"),
                                     text("/home/ann/TO/docs"), text("modtime")}),
                             record({text("b.txt"), text("/home/ann/FROM/docs"),
                                     text("/home/ann/TO/docs"), text("filesize")})})),
            "[('a.txt', '/home/ann/FROM/docs', '/home/ann/TO/docs', 'modtime'),\n"
            " ('b.txt', '/home/ann/FROM/docs', '/home/ann/TO/docs', 'filesize')]");
  EXPECT_EQ(renderBody(list({record({list({text("x.txt"), text("y.txt")}),
                                     text("/home/ann/FROM/music/albums/2019"),
                                     text("/home/ann/TO/music/albums/2019")})})),
            "[(['x.txt', 'y.txt'],\n"
            "  '/home/ann/FROM/music/albums/2019',\n"
            "  '/home/ann/TO/music/albums/2019')]");
  EXPECT_EQ(renderBody(list({})), "[]");
}

TEST(RenderTest, EightyFitsEightyOneBreaks) {
  // [('NAME', 'f', 't')] is 16 characters besides NAME.
  const std::string fits(64, 'n');
  const std::string over(65, 'n');
  EXPECT_EQ(renderBody(list({record({text(fits), text("f"), text("t")})})),
            "[('" + fits + "', 'f', 't')]");
  EXPECT_EQ(renderBody(list({record({text(over), text("f"), text("t")})})),
            "[('" + over + "',\n  'f',\n  't')]");
}

TEST(RenderTest, LongNamesListHasOneNamePerLine) {
  const std::string a(30, 'a'), b(30, 'b'), c(30, 'c');
  EXPECT_EQ(renderBody(list({record({list({text(a), text(b), text(c)}), text("/f"), text("/t")})})),
            "[(['" + a + "',\n   '" + b + "',\n   '" + c + "'],\n  '/f',\n  '/t')]");
}

TEST(RenderTest, TextWithBlanksIsCutIntoPiecesAtBlanks) {
  std::string path = "/home/ann/FROM";
  for (int k = 0; k < 16; ++k) path += "/folder number " + std::to_string(k);
  const std::string body = renderBody(list({record({text("a"), text(path), text("/t")})}));
  const auto out = testutil::lines(body);
  ASSERT_GT(out.size(), 4u) << body;
  EXPECT_EQ(out[0], "[('a',");
  // Every piece starts at column 2, stays within 80 columns and but the last
  // ends with the blank at which it was cut.
  std::string joined;
  for (size_t k = 1; k + 1 < out.size(); ++k) {
    SCOPED_TRACE(out[k]);
    ASSERT_TRUE(out[k].starts_with("  '")) << body;
    EXPECT_LE(out[k].size(), 80u);
    const bool lastPiece = k + 2 == out.size();
    const std::string piece = out[k].substr(3, out[k].size() - 3 - (lastPiece ? 2 : 1));
    if (!lastPiece) {
      EXPECT_EQ(piece.back(), ' ');
    }
    joined += piece;
  }
  EXPECT_EQ(joined, path);
  EXPECT_EQ(out.back(), "  '/t')]");
}

TEST(RenderTest, TextWithoutBlanksOverrunsTheLine) {
  const std::string path = "/" + std::string(100, 'p');
  EXPECT_EQ(renderBody(list({record({text("a"), text(path), text("/t")})})),
            "[('a',\n  '" + path + "',\n  '/t')]");
}

TEST(RenderTest, ReserveCountsTheClosersOfTheLastItem) {
  // The last field must leave room for "')]" at the end of its line.
  const std::string tail(74, 't');  // "  '" + tail + "')]" is 80 columns
  EXPECT_EQ(renderBody(list({record({text("a"), text(std::string(80, 'f')), text(tail)})})),
            "[('a',\n  '" + std::string(80, 'f') + "',\n  '" + tail + "')]");
}

class ReportDiffsTest : public ::testing::Test {
 protected:
  RunState state;
  TreeDifferences diffs;
};

TEST_F(ReportDiffsTest, EmptyRunShowsFourEmptySections) {
  support::ConsoleCapture cap;
  reportdiffs(diffs, false);
  const std::string rule(79, '-');
  EXPECT_EQ(cap.out,
            rule +
                "\nSAMEFILE DIFFERENCES: (name, dirfrom, dirto, why)\n"
                "**These items will be replaced in dirto by automatic resolution**\n\n[]\n" +
                rule +
                "\nUNIQUE ITEMS IN DIRTO: (names, dirfrom, dirto)\n"
                "**These items will be deleted from dirto by automatic resolution**\n\n[]\n" +
                rule +
                "\nUNIQUE ITEMS IN DIRFROM: (names, dirfrom, dirto)\n"
                "**These items will be copied over to dirto by automatic resolution**\n\n[]\n" +
                rule +
                "\nMIXED MODE NAMES: (name, dirfrom, dirto)\n"
                "**These items will be replaced in dirto by automatic resolution**\n\n[]\n");
}

TEST_F(ReportDiffsTest, RestoreRunHidesTheToUniquesAndCountsThemAsNotApplicable) {
  diffs.uniques.to.push_back({{"a", "b", "c"}, "/f", "/t"});
  diffs.uniques.to.push_back({{"d", "e"}, "/f/s", "/t/s"});
  diffs.uniques.from.push_back({{"n"}, "/f", "/t"});
  {
    support::ConsoleCapture cap;
    reportdiffs(diffs, true);
    EXPECT_NE(cap.out.find("deleted from dirto by automatic resolution**\n\n[]\n"),
              std::string::npos);
  }
  support::ConsoleCapture cap;
  summaryreport(state, diffs, false);
  EXPECT_NE(cap.out.find("Differences => samefile: 0, uniqueto: 5, uniquefrom: 1, mixedmode: 0\n"),
            std::string::npos);
  cap.out.clear();
  summaryreport(state, diffs, true);
  EXPECT_NE(cap.out.find("uniqueto: n/a, uniquefrom: 1,"), std::string::npos);
}

TEST_F(ReportDiffsTest, SummaryBlock) {
  state.countcompare.raise("files", 120);
  state.countcompare.raise("folders", 14);
  state.countcompare.raise("symlinks", 2);
  support::ConsoleCapture cap;
  summaryreport(state, diffs, false);
  const std::string rule(79, '-');
  EXPECT_EQ(cap.out, rule +
                         " \n*Summary\n"
                         "Compared    => files: 120, folders: 14, symlinks: 2\n"
                         "Differences => samefile: 0, uniqueto: 0, uniquefrom: 0, mixedmode: 0\n"
                         "Changed:\n"
                         "files   => created: 0, deleted: 0, replaced: 0\n"
                         "folders => created: 0, deleted: 0, replaced: 0\n" +
                         rule + "\nFinished.\n");
}

TEST_F(ReportDiffsTest, ErrorNoticeWhenAnyFlagIsSet) {
  // The run's own failures, its folder copies', the copies of its saves.
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    RunState run;
    bool* const flags[] = {&run.anyErrorsReported, &run.copyErrorsReported,
                           &run.backup.copyErrorsReported};
    *flags[which] = true;
    support::ConsoleCapture cap;
    summaryreport(run, diffs, false);
    EXPECT_NE(cap.out.find("\n**There are error messages in the log file above: see \"**Error\"\n" +
                           std::string(79, '-') + "\nFinished.\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace engine
