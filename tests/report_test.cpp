/*
 * Tests the report layer. renderBody lays out lists in brackets and records in parentheses, with
 * quoted texts, within 80 columns. reportdiffs prints four titled sections, and summaryreport
 * prints the counts and an error notice. The oracle namespace restates the layout rules by
 * building whole texts, and a randomized test checks that the record-by-record output of
 * reportdiffs matches it exactly.
 */
#include "engine/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/console.h"
#include "support/textform.h"
#include "testutil.h"

namespace engine {
namespace {

using Kind = ReportValue::Kind;

// Builders for report values. The text is kept as given, so its characters must outlive the value,
// as the paths vector below ensures.
ReportValue text(std::string_view t) {
  return {Kind::text, t, {}};
}
ReportValue record(std::vector<ReportValue> items) {
  return {Kind::record, {}, std::move(items)};
}
ReportValue list(std::vector<ReportValue> items) {
  return {Kind::list, {}, std::move(items)};
}

// Values that fit go on one line. When two records do not fit together, each gets its own line at
// indent 1. A record that cannot fit gets one field per line at indent 2.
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
  // One line would run far past 80, so the inner list puts each 30-character name on its own line
  // at column 3, one deeper than the record's fields.
  const std::string a(30, 'a'), b(30, 'b'), c(30, 'c');
  EXPECT_EQ(renderBody(list({record({list({text(a), text(b), text(c)}), text("/f"), text("/t")})})),
            "[(['" + a + "',\n   '" + b + "',\n   '" + c + "'],\n  '/f',\n  '/t')]");
}

TEST(RenderTest, TextWithBlanksIsCutIntoPiecesAtBlanks) {
  std::string path = "/home/ann/FROM";
  // About 270 characters with blanks in them, so the text must be cut into several pieces.
  for (int k = 0; k < 16; ++k) path += "/folder number " + std::to_string(k);
  const std::string body = renderBody(list({record({text("a"), text(path), text("/t")})}));
  const auto out = testutil::lines(body);
  ASSERT_GT(out.size(), 4u) << body;
  EXPECT_EQ(out[0], "[('a',");
  // Every piece starts at column 2, stays within 80 columns and but the last
  // ends with the blank at which it was cut.
  std::string joined;
  // Looks at the lines between the first and the last. The last piece ends with "'," (two
  // characters stripped); every other piece ends only with its closing quote (one character
  // stripped).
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
  // Joined again, the pieces give back the path exactly: cutting adds or drops no characters.
  EXPECT_EQ(joined, path);
  EXPECT_EQ(out.back(), "  '/t')]");
}

TEST(RenderTest, TextWithoutBlanksOverrunsTheLine) {
  // 101 characters with no blank cannot be cut, so the text goes on one line past column 80.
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
  // A folder pair of the given paths, as a root pair of the table.
  FolderIndex folder(const std::string& from, const std::string& to) {
    // Each call adds a new root pair with these two paths.
    return diffs.folders.add({kNoFolder, from, to, {}, {}});
  }
  RunState state;
  TreeDifferences diffs;
};

// Each section is a 79-dash rule, a heading, a note line, a blank line and the body, here "[]".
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

// In a restore run the TO uniques section is printed empty. The summary counts names, not groups,
// so the two groups of 3 and 2 make uniqueto 5, shown as n/a in a restore run.
TEST_F(ReportDiffsTest, RestoreRunHidesTheToUniquesAndCountsThemAsNotApplicable) {
  diffs.uniques.to.push_back({folder("/f", "/t"), {"a", "b", "c"}});
  diffs.uniques.to.push_back({folder("/f/s", "/t/s"), {"d", "e"}});
  diffs.uniques.from.push_back({folder("/f", "/t"), {"n"}});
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
  // Aggregate order is files, folders, symlinks, as the text form shows.
  state.countcompare = {120, 14, 2};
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
    // Pointers let each round set exactly one of the three flags.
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

namespace engine {
namespace {

// The rendering rules restated plainly, whole values built as texts: the
// oracle for the report, which measures widths without building texts and
// prints its records one by one.
namespace oracle {

// The line width every rule measures against.
constexpr int kWidth = 80;

// Width counts characters, not bytes, so multi-byte characters count as one column each.
int width(std::string_view text) {
  return static_cast<int>(support::charCount(text));
}

// The value on one line: texts in their quoted form, items joined by ", " inside brackets or
// parentheses.
std::string oneLine(const ReportValue& v) {
  if (v.kind == Kind::text) return support::quotedForm(v.text);
  std::string out = v.kind == Kind::list ? "[" : "(";
  for (size_t k = 0; k < v.items.size(); ++k) out += (k ? ", " : "") + oneLine(v.items[k]);
  return out + (v.kind == Kind::list ? "]" : ")");
}

// Characters that end a line of a text; cut starts a new line after each one.
bool lineBreak(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Characters that cut may break after when a line is too wide.
bool blank(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The text's characters, each as its bytes.
std::vector<std::string> chars(std::string_view text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const unsigned n = support::decodeAt(text, at).bytes;
    out.emplace_back(text.substr(at, n));
    at += n;
  }
  return out;
}

// The code point of the first character of c.
char32_t cp(const std::string& c) {
  return support::decodeAt(c, 0).cp;
}

// First splits the text into lines after each break, keeping the break on its line and "\r\n"
// together; a break at the very end starts no empty line. A line whose quoted form fits is one
// piece. A longer line is split into runs that are packed greedily: a run joins the current piece
// while the quoted piece still fits, otherwise it starts a new piece. A single run wider than the
// room becomes its own overrunning piece.
std::vector<std::string> cut(std::string_view text, int indent, int reserve) {
  std::vector<std::string> lines{""};
  const std::vector<std::string> cs = chars(text);
  for (size_t k = 0; k < cs.size(); ++k) {
    lines.back() += cs[k];
    const bool crlf = cs[k] == "\r" && k + 1 < cs.size() && cs[k + 1] == "\n";
    if (crlf) lines.back() += cs[++k];
    if (lineBreak(cp(cs[k])) && k + 1 < cs.size()) lines.emplace_back();
  }
  std::vector<std::string> pieces;
  for (size_t l = 0; l < lines.size(); ++l) {
    const bool last = l + 1 == lines.size();
    // Only the last line must also leave room for the closers. For example, indent 2 and reserve 2
    // give limit 78 and lastLimit 76.
    const int limit = kWidth - indent, lastLimit = last ? limit - reserve : limit;
    if (width(support::quotedForm(lines[l])) <= lastLimit) {
      pieces.push_back(lines[l]);
      continue;
    }
    std::vector<std::string> runs{""};
    bool inBlanks = false;
    for (const std::string& c : chars(lines[l])) {
      // A new run starts at the first non-blank after blanks, so each run is non-blanks followed
      // by their blanks: "ab  cd" gives "ab  " and "cd".
      if (inBlanks && !blank(cp(c))) runs.emplace_back(), inBlanks = false;
      inBlanks = inBlanks || blank(cp(c));
      runs.back() += c;
    }
    std::string current;
    for (size_t r = 0; r < runs.size(); ++r) {
      // Only the final run of the final line is held to lastLimit; on other lines both limits are
      // the same.
      const int room = r + 1 == runs.size() ? lastLimit : limit;
      if (width(support::quotedForm(current + runs[r])) > room) {
        if (!current.empty()) pieces.push_back(current);
        current = runs[r];
      } else {
        current += runs[r];
      }
    }
    if (!current.empty()) pieces.push_back(current);
  }
  return pieces;
}

// reserve is how many closing characters will follow on the same line. A container that does not
// fit opens, puts each item at indent + 1 after ",\n", and closes. A non-last item reserves 1 for
// its comma; the last reserves the parent's count plus this closer. So a top list's record gets
// reserve 1, and its last field gets 2, for ")]".
void render(const ReportValue& v, int indent, int reserve, std::string& out) {
  const std::string one = oneLine(v);
  if (width(one) <= kWidth - indent - reserve) {
    out += one;
  } else if (v.kind != Kind::text) {
    out += v.kind == Kind::list ? "[" : "(";
    for (size_t k = 0; k < v.items.size(); ++k) {
      if (k) out += ",\n" + std::string(static_cast<size_t>(indent) + 1, ' ');
      render(v.items[k], indent + 1, k + 1 == v.items.size() ? reserve + 1 : 1, out);
    }
    out += v.kind == Kind::list ? "]" : ")";
  } else if (const auto pieces = cut(v.text, indent, reserve); pieces.size() <= 1) {
    out += one;
  } else {
    for (size_t k = 0; k < pieces.size(); ++k) {
      if (k) out += "\n" + std::string(static_cast<size_t>(indent), ' ');
      out += support::quotedForm(pieces[k]);
    }
  }
}

}  // namespace oracle

// Random texts that reach every rule: blanks to cut at, line breaks, quotes
// and backslashes, characters shown escaped, letters beyond ASCII, and
// lengths on both sides of a line.
std::string randomText(std::mt19937& rng, size_t most) {
  // Draws 0 to most pieces, so most limits pieces, not characters.
  static const std::vector<std::string> pieces = {"a",
                                                  "b",
                                                  "x",
                                                  "é",
                                                  "漢",
                                                  " ",
                                                  " ",
                                                  "  ",
                                                  "\t",
                                                  "\n",
                                                  "\r\n",
                                                  "'",
                                                  "\"",
                                                  "\\",
                                                  "\x01",
                                                  "\xe2\x80\xa8",
                                                  "\xff",
                                                  "name",
                                                  "folder ",
                                                  "/",
                                                  "\xf0\x9f\x98\x80"};
  std::string out;
  const size_t count = std::uniform_int_distribution<size_t>(0, most)(rng);
  for (size_t k = 0; k < count; ++k) out += pieces[rng() % pieces.size()];
  return out;
}

// The body of the first section of a report run's output.
std::string firstBody(const std::string& out, std::string_view heading) {
  // The body starts after the blank line that follows the heading's note. It ends before the next
  // rule, or for the last section before the final newline.
  const size_t at = out.find(std::string(heading));
  const size_t start = out.find("\n\n", at) + 2;
  // The body ends before the next section's rule, or before the last line end.
  size_t end = out.find("\n" + std::string(79, '-'), start);
  if (end == std::string::npos) end = out.size() - 1;
  return out.substr(start, end - start);
}

// The printed report, one record at a time, is the plain rendering of its
// whole list, on random records of each of the three shapes.
TEST(ReportStreamTest, TheReportPrintsWhatThePlainRulesRender) {
  // A fixed seed makes any failing round reproducible.
  std::mt19937 rng(20261216);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    TreeDifferences d;
    // A root pair and four more, each under a randomly chosen earlier pair, so folder paths reach
    // varied depths.
    std::vector<FolderIndex> folders{
        d.folders.add({kNoFolder, "/" + randomText(rng, 4), "/" + randomText(rng, 4), {}, {}})};
    for (int k = 0; k < 4; ++k) {
      folders.push_back(d.folders.add(
          {folders[rng() % folders.size()], randomText(rng, 12), randomText(rng, 12), {}, {}}));
    }
    // Every tenth round allows up to 39 records and the others up to 3, so long lists come up
    // without every round being long.
    const size_t records = rng() % (round % 10 == 0 ? 40 : 4);
    // Record k of each of the three kinds uses the same folder and name, so the expected values
    // below line up by index.
    for (size_t k = 0; k < records; ++k) {
      const FolderIndex folder = folders[rng() % folders.size()];
      const std::string name = randomText(rng, 30);
      d.diffs.push_back({folder, name, name, kModtime});
      UniqueGroup g{folder, {}};
      // The bound is drawn again on each pass, and n = 0 always passes, so every group has at
      // least one name.
      for (size_t n = 0; n <= rng() % 4; ++n) g.names.push_back(randomText(rng, 25));
      d.uniques.from.push_back(std::move(g));
      d.mixes.push_back({folder, name, name});
    }
    std::vector<ReportValue> diffs, groups, mixes;
    std::vector<std::string> paths;  // kept while the values refer to them
    // Reserving stops emplace_back from reallocating, which keeps the returned references and the
    // text values that view them valid.
    paths.reserve(6 * records);
    for (size_t k = 0; k < records; ++k) {
      const std::string& from = paths.emplace_back(d.dirfrom(d.diffs[k].folder));
      const std::string& to = paths.emplace_back(d.dirto(d.diffs[k].folder));
      diffs.push_back(record({text(d.diffs[k].namefrom), text(from), text(to), text("modtime")}));
      std::vector<ReportValue> names;
      for (const std::string& n : d.uniques.from[k].names) names.push_back(text(n));
      groups.push_back(record({list(std::move(names)), text(from), text(to)}));
      mixes.push_back(record({text(d.mixes[k].namefrom), text(from), text(to)}));
    }
    support::ConsoleCapture cap;
    reportdiffs(d, false);
    // The TO uniques section is empty here and is not compared.
    for (const auto& [heading, body] :
         {std::pair{"SAMEFILE DIFFERENCES", &diffs}, std::pair{"UNIQUE ITEMS IN DIRFROM", &groups},
          std::pair{"MIXED MODE NAMES", &mixes}}) {
      std::string expected;
      // The oracle renders each whole list from column 0 with nothing after it.
      oracle::render(list(*body), 0, 0, expected);
      const std::string got = firstBody(cap.out, heading);
      // Where the two part, without printing bodies of any length whole.
      const size_t at =
          std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first -
          got.begin();
      ASSERT_EQ(got.size(), expected.size())
          << heading << " parts at byte " << at << ": [" << got.substr(at > 60 ? at - 60 : 0, 120)
          << "] against [" << expected.substr(at > 60 ? at - 60 : 0, 120) << "]";
      // Same size alone is not enough; the whole bodies must be equal.
      ASSERT_TRUE(got == expected) << heading << " parts at byte " << at;
    }
  }
}

}  // namespace
}  // namespace engine
