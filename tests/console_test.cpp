/*
 * Checks console output under a platform forced by `PlatformOverride`. Linux prints non-ASCII text
 * unchanged, while Windows escapes only the non-ASCII pieces and quotes them. Installation of the
 * console printer happens once, and never on macOS. The report body is escaped as one piece on
 * Windows, and `errorLinePrinted` flags exactly the messages that begin "**Error".
 */
#include "support/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/report.h"
#include "engine/trace.h"
#include "support/platform.h"
#include "testutil.h"

namespace support {
namespace {

using engine::trace;

// `trace` at level 1 prints its text followed by a newline, without changing the UTF-8 bytes.
TEST(ConsoleTest, LinuxPrintsNonAsciiNamesAsTheyAre) {
  PlatformOverride platform("linux");
  ConsoleCapture capture;
  trace(1, "comparing [/a/café] [/b/café]");
  EXPECT_EQ(capture.out, "comparing [/a/café] [/b/café]\n");
}

// Each case pairs a print call with the exact text expected on stdout.
struct PrintCase {
  const char* name;
  void (*print)();
  std::string expected;
};

// A piece is quoted only when it holds non-ASCII, and it takes double quotes when it already
// contains an apostrophe. Plain pieces such as "files:", 42 and "C:\\it's" stay as they are. An
// empty ending adds no newline, and a line break inside a piece is shown escaped.
TEST(ConsoleTest, WindowsEscapesOnlyNonAsciiParts) {
  const std::vector<PrintCase> cases = {
      {"progress line in single quotes", [] { trace(1, "comparing [C:\\A\\café] [D:\\B\\café]"); },
       R"('comparing [C:\\A\\caf\xe9] [D:\\B\\caf\xe9]')"
       "\n"},
      {"apostrophe makes double quotes", [] { trace(1, "comparing [C:\\Ann's\\café] [D:\\B]"); },
       R"("comparing [C:\\Ann's\\caf\xe9] [D:\\B]")"
       "\n"},
      {"number and ASCII parts unchanged", [] { trace(1, "files:", 42, "C:\\it's"); },
       "files: 42 C:\\it's\n"},
      {"only the non-ASCII part gains quotes",
       [] { trace(1, "replaced same file, using FROM", "C:\\A\\café"); },
       R"(replaced same file, using FROM 'C:\\A\\caf\xe9')"
       "\n"},
      {"four- and eight-digit escapes", [] { _print({"日本 😀"}); },
       R"('\u65e5\u672c \U0001f600')"
       "\n"},
      {"echoed line with its own line break and an empty ending",
       [] { _print({"différent\n"}, " ", ""); }, R"('diff\xe9rent\n')"},
      {"separator and ending as given",
       [] {
         _print({"a", "é"}, "|", "!\n");
       },
       "a|'\\xe9'!\n"},
  };
  // The override is set after the cases are built, since their lambdas only print when called
  // inside the loop.
  PlatformOverride platform("win32");
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture capture;
    c.print();
    EXPECT_EQ(capture.out, c.expected);
    EXPECT_EQ(capture.err, "");
  }
}

struct InstallCase {
  const char* platform;
  bool installed;
  std::string expected;
};

// A second request must neither print a message twice nor escape it twice;
// on macOS nothing is installed and messages still come out at once.
TEST(ConsoleTest, InstallationHappensOnceAndNotOnMac) {
  // `installConsolePrint` is called twice per platform. The Windows line must still be escaped
  // only once, and macOS must report nothing installed yet still print at once.
  const std::vector<InstallCase> cases = {
      {"linux", true, "café\n"},
      {"win32", true, "'caf\\xe9'\n"},
      {"darwin", false, "café\n"},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.platform);
    PlatformOverride platform(c.platform);
    // Undoes the installation when the case ends, so the next platform starts uninstalled.
    ConsolePrintReset reset;
    installConsolePrint();
    installConsolePrint();
    EXPECT_EQ(consolePrintInstalled(), c.installed);
    ConsoleCapture capture;
    _print({"café"});
    EXPECT_EQ(capture.out, c.expected);
  }
}

// On Windows the report's stream escapes a whole one-line body, so its own
// quotes gain an enclosing pair.
TEST(ConsoleTest, WindowsReportBodyIsEscapedAsOnePiece) {
  PlatformOverride platform("win32");
  engine::TreeDifferences diffs;
  // Registers one folder pair and a single modtime difference in it, which gives `reportdiffs` a
  // one-line body.
  const engine::FolderIndex folder = diffs.folders.add({engine::kNoFolder, "/f", "/t", {}, {}});
  diffs.diffs.push_back({folder, "café", "café", engine::kModtime});
  ConsoleCapture capture;
  engine::reportdiffs(diffs, false);
  const std::vector<std::string> out = testutil::lines(capture.out);
  ASSERT_GE(out.size(), 6u) << capture.out;
  EXPECT_EQ(out[1], "SAMEFILE DIFFERENCES: (name, dirfrom, dirto, why)");
  EXPECT_EQ(out[3], "");
  // The whole body is escaped as one piece, so its own single quotes gain an enclosing pair of
  // double quotes.
  EXPECT_EQ(out[4], R"("[('caf\xe9', '/f', '/t', 'modtime')]")");
  EXPECT_EQ(out[5], std::string(79, '-'));
}

// One rule for the summary's notice: any message that begins "**Error",
// behind the backup store's dots or not, from whichever module, and only such.
TEST(ConsoleTest, EveryErrorLineAndOnlyErrorLinesRaiseTheNotice) {
  // Leading dots are allowed before "**Error". A leading space, "**Error" appearing elsewhere in
  // the line, or other "**" notices do not count.
  const struct {
    std::string message;
    bool error;
  } rows[] = {
      {"**Error noting add of /t/x", true},
      {"....**Error backing up x in /t", true},
      {"**Error: restore skipped missing or unknown type file: /t/x", true},
      {"**Error", true},
      {"**There are error messages in the log file above: see \"**Error\"", false},
      {"**Unsupported file type not copied: /f/p", false},
      {"....prune failed, but backups and tarvex continued", false},
      {"copied new FROM file, /f/**Error", false},
      {" **Error", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    ConsoleCapture capture;
    // The flag is cleared before each row so one row's message cannot carry over to the next, and
    // once more at the end so later tests start clear.
    resetErrorLines();
    _print({row.message});
    EXPECT_EQ(errorLinePrinted(), row.error);
  }
  resetErrorLines();
}

}  // namespace
}  // namespace support
