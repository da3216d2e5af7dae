// End-to-end runs of tarvex -report on real trees: the exact lines of the
// difference report and the summary, rendered at 80 columns.
#include <gtest/gtest.h>

#include "e2e_util.h"
#include "testutil.h"

namespace {

using e2e::body;
using e2e::comparing;
using e2e::Expected;
using e2e::group;
using e2e::q;
using e2e::rec;
using testutil::makeDirs;
using testutil::writeFile;

// A report run of the relative roots F and T inside `tmp`, checked line by
// line against `expected`.
void expectReport(const testutil::TempDir& tmp, const std::vector<std::string>& options,
                  const Expected& expected) {
  std::vector<std::string> args{"F", "T"};
  args.insert(args.end(), options.begin(), options.end());
  const auto r = e2e::tarvex(args, tmp.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  e2e::expectLines(e2e::maskedLines(r.out), e2e::reportRun(expected));
}

// A record broken at indent 1: one field a line, the others indented by two.
std::vector<std::string> brokenRecord(const std::vector<std::string>& fields) {
  std::vector<std::string> out;
  for (size_t k = 0; k < fields.size(); ++k) out.push_back((k ? "  " : "(") + fields[k]);
  for (size_t k = 0; k + 1 < out.size(); ++k) out[k] += ",";
  out.back() += ")";
  return out;
}

// A list broken at indent 0 from its rendered items.
std::vector<std::string> brokenList(const std::vector<std::vector<std::string>>& items) {
  std::vector<std::string> out;
  for (size_t k = 0; k < items.size(); ++k) {
    std::vector<std::string> lines = items[k];
    lines.front() = (k ? " " : "[") + lines.front();
    lines.back() += k + 1 < items.size() ? "," : "]";
    e2e::append(out, lines);
  }
  return out;
}

TEST(E2eReportTest, TwoEmptyRootsPrintEverySectionEmpty) {
  testutil::TempDir tmp;
  makeDirs(tmp / "F");
  makeDirs(tmp / "T");
  const auto r = e2e::tarvex({tmp / "F", tmp / "T", "-report"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string rule(79, '-');
  e2e::expectLines(e2e::maskedLines(r.out),
                   {"tarvex 3.3 starting",
                    rule + " ",
                    "*Collecting tree differences",
                    "comparing [" + tmp / "F" + "] [" + tmp / "T" + "]",
                    "Phase runtime: *",
                    rule + " ",
                    "*Reporting tree differences",
                    rule,
                    "SAMEFILE DIFFERENCES: (name, dirfrom, dirto, why)",
                    "**These items will be replaced in dirto by automatic resolution**",
                    "",
                    "[]",
                    rule,
                    "UNIQUE ITEMS IN DIRTO: (names, dirfrom, dirto)",
                    "**These items will be deleted from dirto by automatic resolution**",
                    "",
                    "[]",
                    rule,
                    "UNIQUE ITEMS IN DIRFROM: (names, dirfrom, dirto)",
                    "**These items will be copied over to dirto by automatic resolution**",
                    "",
                    "[]",
                    rule,
                    "MIXED MODE NAMES: (name, dirfrom, dirto)",
                    "**These items will be replaced in dirto by automatic resolution**",
                    "",
                    "[]",
                    rule + " ",
                    "*Summary",
                    "Compared    => files: 0, folders: 1, symlinks: 0",
                    "Differences => samefile: 0, uniqueto: 0, uniquefrom: 0, mixedmode: 0",
                    "Changed:",
                    "files   => created: 0, deleted: 0, replaced: 0",
                    "folders => created: 0, deleted: 0, replaced: 0",
                    rule,
                    "Finished."});
}

TEST(E2eReportTest, EverySectionShowsItsRecordsAndTheSummaryCountsNames) {
  testutil::TempDir tmp;
  writeFile(tmp / "F/same.txt", "one");
  writeFile(tmp / "T/same.txt", "one");
  testutil::setMtime(tmp / "F/same.txt", 1000);
  testutil::setMtime(tmp / "T/same.txt", 2000);
  writeFile(tmp / "F/n1", "");
  writeFile(tmp / "T/o1", "");
  writeFile(tmp / "T/o2", "");
  makeDirs(tmp / "F/d");
  for (const char* name : {"p1", "p2", "p3"}) writeFile(tmp / "T/d" + "/" + name, "");
  writeFile(tmp / "F/m", "");
  makeDirs(tmp / "T/m");

  Expected e;
  e.walk = {comparing("F", "T"), comparing("F/d", "T/d")};
  e.samefile = body({rec({"same.txt", "F", "T", "modtime"})});
  e.uniqueto = body({group(e2e::inListingOrder(tmp / "T", {"o1", "o2"}), "F", "T"),
                     group(e2e::inListingOrder(tmp / "T/d", {"p1", "p2", "p3"}), "F/d", "T/d")});
  e.uniquefrom = body({group({"n1"}, "F", "T")});
  e.mixed = body({rec({"m", "F", "T"})});
  e.compared = "files: 1, folders: 2, symlinks: 0";
  e.differences = "samefile: 1, uniqueto: 5, uniquefrom: 1, mixedmode: 1";
  expectReport(tmp, {"-report"}, e);
}

TEST(E2eReportTest, RestoreReportShowsNoToUniquesAndNoCountForThem) {
  testutil::TempDir tmp;
  writeFile(tmp / "F/__added__.txt", "T/new.txt\n");
  writeFile(tmp / "F/new.txt", "");
  writeFile(tmp / "T/old1", "");
  makeDirs(tmp / "T/old2");

  Expected e;
  e.walk = {comparing("F", "T"), "excluding F/__added__.txt"};
  e.uniquefrom = body({group({"new.txt"}, "F", "T")});
  e.differences = "samefile: 0, uniqueto: n/a, uniquefrom: 1, mixedmode: 0";
  expectReport(tmp, {"-restore", "-report"}, e);
}

// Two records of 78 and 79 characters in a folder pair: the first fits on its
// line, the other is broken into one field a line.
TEST(E2eReportTest, RecordsThatDoNotFitTogetherGoOnePerLine) {
  testutil::TempDir tmp;
  const std::string dir(23, 'd');
  for (const char* name : {"a.txt", "bc.txt"}) {
    writeFile(tmp / "F/" + dir + "/" + name, "x");
    writeFile(tmp / "T/" + dir + "/" + name, "x");
    testutil::setMtime(tmp / "F/" + dir + "/" + name, 1000);
    testutil::setMtime(tmp / "T/" + dir + "/" + name, 5000);
  }
  const std::string from = "F/" + dir, to = "T/" + dir;
  const std::string fits = rec({"a.txt", from, to, "modtime"});
  ASSERT_EQ(fits.size(), 78u);
  ASSERT_EQ(rec({"bc.txt", from, to, "modtime"}).size(), 79u);

  std::vector<std::vector<std::string>> items;
  for (const std::string& name : e2e::listing(tmp / "F/" + dir)) {
    if (name == "a.txt") items.push_back({fits});
    if (name == "bc.txt") items.push_back(brokenRecord({q(name), q(from), q(to), q("modtime")}));
  }
  Expected e;
  e.walk = {comparing("F", "T"), comparing(from, to)};
  e.samefile = brokenList(items);
  e.compared = "files: 2, folders: 2, symlinks: 0";
  e.differences = "samefile: 2, uniqueto: 0, uniquefrom: 0, mixedmode: 0";
  expectReport(tmp, {"-report"}, e);
}

TEST(E2eReportTest, WideUniqueGroupHasOneFieldALine) {
  testutil::TempDir tmp;
  const std::string dir(30, 'm');
  writeFile(tmp / "F/" + dir + "/x.txt", "");
  writeFile(tmp / "F/" + dir + "/y.txt", "");
  makeDirs(tmp / "T/" + dir);
  const std::string from = "F/" + dir, to = "T/" + dir;
  const std::vector<std::string> names = e2e::inListingOrder(tmp / from, {"x.txt", "y.txt"});
  ASSERT_EQ(group(names, from, to).size(), 92u);

  Expected e;
  e.walk = {comparing("F", "T"), comparing(from, to)};
  e.uniquefrom = {"[([" + q(names[0]) + ", " + q(names[1]) + "],", "  " + q(from) + ",",
                  "  " + q(to) + ")]"};
  e.compared = "files: 0, folders: 2, symlinks: 0";
  e.differences = "samefile: 0, uniqueto: 0, uniquefrom: 2, mixedmode: 0";
  expectReport(tmp, {"-report"}, e);
}

TEST(E2eReportTest, LongNamesListHasOneNameALine) {
  testutil::TempDir tmp;
  std::vector<std::string> names;
  for (int k = 1; k <= 8; ++k) names.push_back("name-0" + std::to_string(k) + ".txt");
  for (const std::string& n : names) writeFile(tmp / "T/" + n, "");
  makeDirs(tmp / "F");
  names = e2e::inListingOrder(tmp / "T", names);

  std::vector<std::string> lines;
  for (size_t k = 0; k < names.size(); ++k) {
    lines.push_back((k ? "   " : "[([") + q(names[k]) + (k + 1 < names.size() ? "," : "],"));
  }
  e2e::append(lines, {"  'F',", "  'T')]"});
  Expected e;
  e.walk = {comparing("F", "T")};
  e.uniqueto = lines;
  e.differences = "samefile: 0, uniqueto: 8, uniquefrom: 0, mixedmode: 0";
  expectReport(tmp, {"-report"}, e);
}

// A FROM-only file in a folder whose long name decides how the two folder
// paths of its group are shown.
TEST(E2eReportTest, LongPathIsCutAtBlanksOrOverrunsTheLine) {
  // At indent 2 a piece may take 78 columns, and the last one 77 for the
  // FROM path (a comma follows) and 76 for the TO path (")]" follows).
  const std::string w1(30, 'a'), w2(42, 'b'), w3(35, 'c'), w4(40, 'd');
  const std::string blanks = w1 + " " + w2 + " " + w3 + " " + w4;
  const std::string noblanks(150, 'x');
  struct Row {
    const char* name;
    std::string folder;
    std::vector<std::string> fromLines, toLines;  // each but the last of a piece list
  };
  const Row rows[] = {
      // 'F/a.. b.. ' takes exactly 78 columns; 'c.. d..' would take 78 too,
      // beyond the 77 and 76 left for the last piece, so 'd..' goes alone.
      {"blanks",
       blanks,
       {q("F/" + w1 + " " + w2 + " "), q(w3 + " "), q(w4)},
       {q("T/" + w1 + " " + w2 + " "), q(w3 + " "), q(w4)}},
      {"no blanks", noblanks, {q("F/" + noblanks)}, {q("T/" + noblanks)}},
  };
  ASSERT_EQ(rows[0].fromLines[0].size(), 78u);
  ASSERT_EQ(q(w3 + " " + w4).size(), 78u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testutil::TempDir tmp;
    writeFile(tmp / "F/" + row.folder + "/u.txt", "");
    makeDirs(tmp / "T/" + row.folder);

    std::vector<std::string> lines{"[(['u.txt'],"};
    for (const auto* field : {&row.fromLines, &row.toLines}) {
      for (const std::string& piece : *field) lines.push_back("  " + piece);
      lines.back() += field == &row.fromLines ? "," : ")]";
    }
    Expected e;
    e.walk = {comparing("F", "T"), comparing("F/" + row.folder, "T/" + row.folder)};
    e.uniquefrom = lines;
    e.compared = "files: 0, folders: 2, symlinks: 0";
    e.differences = "samefile: 0, uniqueto: 0, uniquefrom: 1, mixedmode: 0";
    expectReport(tmp, {"-report"}, e);
  }
}

TEST(E2eReportTest, NamesShowInTheirQuotedForm) {
  struct Row {
    const char* name;
    std::string file;
    std::string shown;
  };
  const Row rows[] = {
      {"apostrophe", "it's", R"("it's")"},
      {"both quotes", R"(a'b"c)", R"('a\'b"c')"},
      {"double quotes only", R"(say "hi")", R"('say "hi"')"},
      {"backslash", R"(back\slash)", R"('back\\slash')"},
      {"tab", "tab\there", R"('tab\there')"},
      {"line feed", "two\nlines", R"('two\nlines')"},
      {"control character", "bell\x07", R"('bell\x07')"},
      {"format character", "zero\xe2\x80\x8bwidth", R"('zero\u200bwidth')"},
      {"letter outside ASCII", "caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testutil::TempDir tmp;
    writeFile(tmp / "F/" + row.file, "");
    makeDirs(tmp / "T");
    Expected e;
    e.walk = {comparing("F", "T")};
    e.uniquefrom = {"[([" + row.shown + "], 'F', 'T')]"};
    e.differences = "samefile: 0, uniqueto: 0, uniquefrom: 1, mixedmode: 0";
    expectReport(tmp, {"-report"}, e);
  }
}

// A list of one group whose one-line form takes exactly 80 or 81 columns,
// with the absolute paths of the temporary roots.
TEST(E2eReportTest, OneRecordListStaysOnOneLineUpToEightyColumns) {
  for (const size_t width : {80u, 81u}) {
    SCOPED_TRACE(width);
    testutil::TempDir tmp;
    const std::string from = tmp / "F", to = tmp / "T";
    const size_t fixed = ("[" + group({""}, from, to) + "]").size();
    if (fixed >= width) GTEST_SKIP() << "temporary folder path too long: " << tmp.path();
    const std::string name(width - fixed, 'n');
    writeFile(from + "/" + name, "");
    makeDirs(to);
    const std::string oneLine = "[" + group({name}, from, to) + "]";
    ASSERT_EQ(oneLine.size(), width);

    Expected e;
    e.walk = {comparing(from, to)};
    e.uniquefrom = width == 80 ? std::vector<std::string>{oneLine}
                               : brokenList({brokenRecord({"[" + q(name) + "]", q(from), q(to)})});
    e.differences = "samefile: 0, uniqueto: 0, uniquefrom: 1, mixedmode: 0";
    const auto r = e2e::tarvex({from, to, "-report"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    e2e::expectLines(e2e::maskedLines(r.out), e2e::reportRun(e));
  }
}

}  // namespace
