/*
 * Checks the launcher's rules through small functions: building the child's arguments, the
 * confirmation and result dialog texts, log file names, the ordered refusal checks, the cleanup of
 * dropped paths, turning raw lines into window and log text, and loading and applying settings.
 * Most tests run a function over a table of rows and pass in callbacks for folder probes,
 * environment lookups and toolkit option setting, so no real window or folder layout is needed. A
 * support::PlatformOverride makes the rest of its scope behave as the named host, so checks after
 * it see that host's separators, line ends and viewer name. The last tests start real children
 * through /bin/sh and /bin/ls, and feed a LineQueue from a second thread to check its byte bound.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "gui/linequeue.h"
#include "gui/rules.h"
#include "support/platform.h"
#include "support/process.h"
#include "testutil.h"

namespace gui {
namespace {

// Baseline Choices for every row: FROM holds a space, so the argument and confirmation checks can
// see it kept as one value, and the mode is report, so a row must switch the mode before backup
// can matter.
Choices initialChoices() {
  Choices c;
  c.from = "/a b";
  c.to = "/c";
  c.logdir = "/logs";
  c.mode = std::string(kReportModeText);
  return c;
}

TEST(GuiRules, ModeArgumentsAndArgumentVector) {
  struct Row {
    std::string_view mode;
    bool backup, quiet, cruft;
    const char* args;
  };
  // Each row gives a mode, the three switches and the expected flag string; quiet and skipcruft
  // follow their switches in either mode, while -backup appears only in update mode.
  const Row rows[] = {
      {kReportModeText, true, true, true, "-report -quiet -skipcruft"},  // backup kept but off
      {kUpdateModeText, true, true, true, "-auto -backup -quiet -skipcruft"},
      {kUpdateModeText, false, false, false, "-auto"},
      {kReportModeText, false, false, true, "-report -skipcruft"},
  };
  for (const Row& r : rows) {
    Choices c = initialChoices();
    c.mode = std::string(r.mode);
    c.backup = r.backup;
    c.quiet = r.quiet;
    c.cruft = r.cruft;
    // modeArgs joins the flags with single spaces, in the order mode flag, -backup, -quiet,
    // -skipcruft.
    EXPECT_EQ(modeArgs(c), r.args);
  }
  Choices c = initialChoices();
  // FROM holds spaces, a command substitution, both quote marks and a line feed; the expected
  // vector shows it passed through byte for byte as one element, with TO next and each flag then
  // as its own element.
  c.from = " $(touch x) 'q\"\n";
  EXPECT_EQ(childArgv("/opt/tarvex", c),
            (std::vector<std::string>{"/opt/tarvex", " $(touch x) 'q\"\n", "/c", "-report",
                                      "-quiet", "-skipcruft"}));
}

TEST(GuiRules, ConfirmationText) {
  Choices c = initialChoices();
  // The text names the command with its flags, FROM, TO and the log path, each under its own
  // heading, and report mode ends with the note that nothing changes and the report question.
  EXPECT_EQ(confirmText(c, "/logs/tarvex-date240131-time142530.txt"),
            "About to run:\ntarvex -report -quiet -skipcruft\n\nFROM:\n/a b\n\nTO:  \n/c\n\n"
            "Logging output to:\n/logs/tarvex-date240131-time142530.txt\n\n"
            "This run will not change anything.\n\nStart this REPORT-ONLY RUN?");
  c.mode = std::string(kUpdateModeText);
  c.backup = false;
  // With no log path the log line reads None; update mode with backup off adds the in-place
  // caution and its sentence that the changes are permanent.
  EXPECT_EQ(confirmText(c, std::nullopt),
            "About to run:\ntarvex -auto -quiet -skipcruft\n\nFROM:\n/a b\n\nTO:  \n/c\n\n"
            "Logging output to:\nNone\n\n*CAUTION*: by design, this may change your TO folder "
            "tree in-place, by adding, replacing, and deleting files and folders as needed to make "
            "TO the same as FROM.  Because backups are disabled, any such changes will be "
            "permanent and irrevocable.\n\nStart this AUTO-UPDATE RUN?");
  // With backup on, the caution ends before the permanence sentence, which the suffix check
  // confirms.
  c.backup = true;
  EXPECT_TRUE(
      confirmText(c, std::nullopt).ends_with("same as FROM.\n\nStart this AUTO-UPDATE RUN?"));
}

TEST(GuiRules, LogFileName) {
  // tm_year counts from 1900 and tm_mon from zero; the name shows a two-digit year, month and day,
  // then hour, minute and second each padded to two digits, so minute 5 and second 3 become 05 and
  // 03.
  std::tm when{};
  when.tm_year = 124;
  when.tm_mon = 0;
  when.tm_mday = 31;
  when.tm_hour = 14;
  when.tm_min = 5;
  when.tm_sec = 3;
  // The folder and the name are joined with a slash off Windows, and a space in the folder is kept
  // as it is.
  EXPECT_EQ(logFilePath("/l og", when), "/l og/tarvex-date240131-time140503.txt");
  // From here on the host is Windows, so a backslash joins the folder and the name.
  support::PlatformOverride win("win32");
  EXPECT_EQ(logFilePath("C:\\l", when), "C:\\l\\tarvex-date240131-time140503.txt");
}

// The checks in order; each later check is made only when the earlier ones
// pass, and the log file is created last, so that a log folder inside TO or
// FROM is refused before anything is made there.
TEST(GuiRules, NotRunChecksInOrder) {
  // confirmed is the user's answer, present the folders that exist, log whether logging is on,
  // creates what createLog returns, why the expected refusal and created whether createLog should
  // have been called.
  struct Row {
    bool confirmed;
    std::set<std::string> present;
    bool log, creates;
    std::set<std::string> holdLogDir;  // folders the log folder lies in
    NotRun why;
    bool created;
  };
  const std::set<std::string> all{"/a b", "/c", "/logs"};
  // Rows follow the check order: cancel, FROM missing, TO missing, log folder missing, log inside
  // TO, log inside FROM, log not creatable, success. A log folder inside both FROM and TO is
  // refused as inside TO, so TO is checked first, and created is true only in rows that pass every
  // earlier check.
  const Row rows[] = {
      {false, {}, true, true, {}, NotRun::cancelled, false},
      {true, {}, true, true, {}, NotRun::noFrom, false},
      {true, {"/a b"}, true, true, {}, NotRun::noTo, false},
      {true, {"/a b", "/c"}, true, true, {}, NotRun::noLogDir, false},
      {true, all, true, true, {"/c"}, NotRun::logInsideTo, false},
      {true, all, true, true, {"/a b", "/c"}, NotRun::logInsideTo, false},
      {true, all, true, false, {"/a b"}, NotRun::logInsideFrom, false},
      {true, all, true, false, {}, NotRun::logNotWritable, true},
      {true, all, true, true, {}, NotRun::none, true},
      {true, {"/a b", "/c"}, false, true, {"/c"}, NotRun::none, false},  // no log: no log checks
  };
  for (const Row& r : rows) {
    Choices c = initialChoices();
    c.log = r.log;
    bool created = false;
    Checks checks;
    checks.confirmed = r.confirmed;
    // The probes capture the current row by reference, so each one answers from that row alone.
    checks.exists = [&](const std::string& p) { return r.present.count(p) > 0; };
    checks.logDirInside = [&](const std::string& p) { return r.holdLogDir.count(p) > 0; };
    // Records that the log was attempted; a refusal before this point must leave created false.
    checks.createLog = [&] {
      created = true;
      return r.creates;
    };
    EXPECT_EQ(firstRefusal(c, checks), r.why);
    EXPECT_EQ(created, r.created);
  }
  // notRunDialog turns a refusal into an icon and a text: a cancel is only information, while a
  // log folder problem is an error.
  EXPECT_EQ(notRunDialog(NotRun::cancelled).icon, "info");
  EXPECT_EQ(notRunDialog(NotRun::cancelled).text, "The tarvex run was cancelled.");
  EXPECT_EQ(notRunDialog(NotRun::logNotWritable).icon, "error");
  EXPECT_EQ(notRunDialog(NotRun::logNotWritable).text,
            "Please select a writeable log file folder.");
  EXPECT_EQ(notRunDialog(NotRun::logInsideTo).text,
            "Please select a log file folder outside the tarvex TO folder.");
  EXPECT_EQ(notRunDialog(NotRun::logInsideFrom).text,
            "Please select a log file folder outside the tarvex FROM folder.");
}

// The Finished box: anything that did not go well adds its line and the
// warning icon.
TEST(GuiRules, FinishedBox) {
  // In each RunEnd, as the rows show, the first flag adds a pointer to the log, the second picks
  // the popup over the logs folder, the two strings are a viewer failure and a log failure, and
  // the pair is an exit code and an ending signal.
  struct Row {
    RunEnd end;
    const char* icon;
    std::string text;
  };
  const std::string done = "The tarvex run has finished.";
  const std::string folder = "\nSee its log file in the logs folder.";
  // A clean run, with or without a log, keeps the info icon; a nonzero exit, a signal, a viewer
  // failure or a log failure each add a sentence and switch to warning, and a failed popup sends
  // the user to the logs folder instead.
  const Row rows[] = {
      {{false, true, "", "", {}}, "info", done},
      {{true, true, "", "", {}}, "info", done + "\nSee its log file in the popup window."},
      {{true, false, "", "", {1, 0}},
       "warning",
       done + folder + "\ntarvex ended with exit status 1: the messages above say why."},
      {{false, false, "", "", {0, 15}},
       "warning",
       done + "\ntarvex was ended by signal 15 (SIGTERM) before it could finish: the messages "
              "above stop where it was ended."},
      {{true, true, "xdg-open ended with exit status 4", "", {}},
       "warning",
       done +
           "\nIts log file could not be shown in a popup window: xdg-open ended with exit "
           "status 4." +
           folder},
      {{true, false, "", "writing it failed after 7 lines (EFBIG File too large)", {}},
       "warning",
       done + folder +
           "\nThe log file is incomplete: writing it failed after 7 lines (EFBIG File "
           "too large)."},
  };
  for (const Row& r : rows) {
    const Dialog d = finishedDialog(r.end);
    EXPECT_EQ(d.icon, r.icon);
    EXPECT_EQ(d.text, r.text);
  }
  // The count uses the singular line for 1, and the errno's symbolic name comes before its
  // message.
  EXPECT_EQ(logFailureReason(1, ENOSPC),
            "writing it failed after 1 line (ENOSPC No space left on device)");
  // Under an hour the text is minutes and two-digit seconds: 754 s is 12:34; from an hour on,
  // hours lead and minutes are padded too: 3723 s is 1:02:03.
  EXPECT_EQ(elapsedText(0), "0:00");
  EXPECT_EQ(elapsedText(754), "12:34");
  EXPECT_EQ(elapsedText(3723), "1:02:03");
}

TEST(GuiRules, ViewerFailures) {
  // viewerFailure takes the start errno and the end status: a nonzero errno gives the
  // could-not-be-started text, otherwise the exit code or the signal is named.
  EXPECT_EQ(viewerFailure(ENOENT, {}),
            "xdg-open could not be started (ENOENT No such file or directory)");
  EXPECT_EQ(viewerFailure(0, {4, 0}), "xdg-open ended with exit status 4");
  EXPECT_EQ(viewerFailure(0, {0, 9}), "xdg-open was ended by signal 9");
  // The dialog puts the viewed item's name, the reason and the file path on separate lines, with
  // the error icon.
  const Dialog d = viewerFailedDialog(Viewed::help, "/opt/t/docs/guide.html", "why");
  EXPECT_EQ(d.icon, "error");
  EXPECT_EQ(d.text,
            "The help page could not be shown: why.\n\nIt is the file:\n/opt/t/docs/guide.html");
  EXPECT_EQ(viewerFailureTitle(Viewed::help), "tarvex: Help");
  EXPECT_EQ(viewerFailureTitle(Viewed::log), "tarvex: Log File");
  // A path that could forge a line is shown in its quoted form.
  EXPECT_EQ(viewerFailedDialog(Viewed::log, "/l/a\nb", "why").text,
            "The log file could not be shown: why.\n\nIt is the file:\n'/l/a\\nb'");
  // Under macOS the viewer is named open rather than xdg-open.
  support::PlatformOverride mac("darwin");
  EXPECT_EQ(viewerFailure(0, {1, 0}), "open ended with exit status 1");
}

// What a file manager drops: plain paths, file: addresses with escapes, and
// the drag and drop package's own byte-by-byte decoding of the escapes.
TEST(GuiRules, DroppedPaths) {
  // The expected clean path: a non-ASCII name with a space in it.
  const std::string cafe = "/t/caf\xC3\xA9 x";
  EXPECT_EQ(droppedPath("/t/plain"), "/t/plain");
  EXPECT_EQ(droppedPath(cafe), cafe);
  // A file: address loses its scheme, and percent escapes are decoded in upper or lower case.
  EXPECT_EQ(droppedPath("file:///t/caf%C3%A9%20x"), cafe);
  // A localhost host part is dropped the same way as an empty one.
  EXPECT_EQ(droppedPath("file://localhost/t/caf%c3%a9%20x"), cafe);
  EXPECT_EQ(droppedPath("/t/caf\xC3\x83\xC2\xA9 x"), cafe);                // each byte a character
  EXPECT_EQ(droppedPath("/t/\xC3\xA9t\xC3\xA9"), "/t/\xC3\xA9t\xC3\xA9");  // real U+00E9 stays
  // A percent sign not followed by two hex digits stays literal, whether it ends the path or comes
  // before other characters.
  EXPECT_EQ(droppedPath("file:///t/100%"), "/t/100%");
  EXPECT_EQ(droppedPath("file:///t/%zz"), "/t/%zz");
}

TEST(GuiRules, WindowTextOfRawLines) {
  // trydecode returns the line unchanged when it is valid UTF-8 and nullopt when it is not;
  // windowText then shows kUndecodable in place of the whole line.
  EXPECT_EQ(trydecode("caf\xC3\xA9\n"), "caf\xC3\xA9\n");
  EXPECT_EQ(trydecode("caf\xE9\n"), std::nullopt);
  EXPECT_EQ(windowText("caf\xE9\n"), kUndecodable);
  // Above U+FFFF one replacement character each; up to U+FFFF unchanged.
  EXPECT_EQ(windowText("a\xF0\x9F\x98\x80\xF0\x9F\x98\x80 \xC3\xA9\xE4\xB8\xAD\xEF\xBF\xBF\n"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD \xC3\xA9\xE4\xB8\xAD\xEF\xBF\xBF\n");
  // isNonBMP flags a path holding any character above U+FFFF, and is false for an empty path.
  EXPECT_TRUE(isNonBMP("/x/\xF0\x9F\x98\x80"));
  EXPECT_FALSE(isNonBMP("/x/\xEF\xBF\xBF\xC3\xA9"));
  EXPECT_FALSE(isNonBMP(""));
  // An optional pair as the second argument changes the outcome: with {8, 7} the same character is
  // not flagged, and fixTkBMP with {9, 0} returns it unchanged.
  EXPECT_FALSE(isNonBMP("\xF0\x9F\x98\x80", {8, 7}));
  EXPECT_EQ(fixTkBMP("\xF0\x9F\x98\x80", {9, 0}), "\xF0\x9F\x98\x80");
  // The host line end becomes a line feed in the window; the log keeps the
  // bytes and gets the host's line end.
  EXPECT_EQ(windowText("x\r\n"), "x\r\n");
  // logBytes keeps undecodable bytes and writes the host line end in place of the line's own, and
  // a last line with no end gets none.
  EXPECT_EQ(logBytes("caf\xE9\r\n"), "caf\xE9\n");
  EXPECT_EQ(logBytes("last"), "last");
  // Under Windows the window gets a bare line feed and the log gets CRLF, even for a line that
  // came with a line feed alone.
  support::PlatformOverride win("win32");
  EXPECT_EQ(windowText("x\r\n"), "x\n");
  EXPECT_EQ(logBytes("x\r\n"), "x\r\n");
  EXPECT_EQ(logBytes("x\n"), "x\r\n");
}

TEST(GuiRules, ComparisonLinesHiddenWithOneNotice) {
  // A comparison line matches plain or in a quoted form, in single or double quotes with escapes
  // inside.
  for (const char* line :
       {"comparing [a] [b]\n", "'comparing [a\\xe9] [b]'\n", "\"comparing [it's] [b]\"\n"}) {
    EXPECT_TRUE(isComparisonLine(line)) << line;
  }
  // The word must begin the line: a leading space or the word Compared does not match.
  EXPECT_FALSE(isComparisonLine(" comparing\n"));
  EXPECT_FALSE(isComparisonLine("Compared    => files: 0\n"));

  // first is shared by every call below, so the hiding state carries from one line to the next.
  bool first = true;
  std::string shown;
  for (int i = 0; i < 3; ++i)
    shown += shownText("comparing [" + std::to_string(i) + "]\n", true, first);
  shown += shownText("report line\n", true, first);
  shown += shownText("comparing [3]\n", false, first);  // hiding switched off
  shown += shownText("comparing [4]\n", true, first);   // and on again
  shown += shownText("comparing [5]\n", true, first);
  EXPECT_EQ(shown, std::string("comparing [0]\n") + std::string(kSuppressedNotice) +
                       "report line\ncomparing [3]\ncomparing [4]\n" +
                       std::string(kSuppressedNotice));
}

TEST(GuiRules, InitialLogFolder) {
  support::LauncherSettings s;
  std::map<std::string, std::string> env;
  std::set<std::string> present;
  // Each call re-reads the settings, the environment map and the present set, so the checks below
  // can add one candidate at a time.
  auto pick = [&] {
    return initialLogDir(
        s,
        [&](const char* n) -> std::optional<std::string> {
          const auto it = env.find(n);
          return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        [&](const std::string& p) { return present.count(p) > 0; });
  };
  EXPECT_EQ(pick(), kNoLogDirText);
  env["HOME"] = "/home/u";
  EXPECT_EQ(pick(), kNoLogDirText);  // no Desktop there
  present.insert("/home/u/Desktop");
  EXPECT_EQ(pick(), "/home/u/Desktop");
  env["username"] = "ann";
  present.insert("C:\\Users\\ann\\Desktop");
  // With both desktops present the one built from username wins over HOME's.
  EXPECT_EQ(pick(), "C:\\Users\\ann\\Desktop");
  s.DEFAULTLOGDIR = "/nowhere";  // missing: falls through without a word
  EXPECT_EQ(pick(), "C:\\Users\\ann\\Desktop");
  s.DEFAULTLOGDIR = "/logs";
  present.insert("/logs");
  // A DEFAULTLOGDIR that exists wins over both desktops.
  EXPECT_EQ(pick(), "/logs");
}

TEST(GuiRules, SettingsAllOrNothing) {
  testutil::TempDir tmp;
  const std::string full =
      "LOGEDITORPOPUP = true\nDEFAULTLOGDIR = \"/l\"\nMACSLIDEDOWN = true\nTEXTAREAHEIGHT = 7\n"
      "TEXTAREAWIDTH = 50\nTEXTAREAFONT = \"courier 9\"\nTEXTAREACOLOR = [\"black\", \"green\"]\n";
  std::vector<std::string> said;
  // Rewrites the config file, clears the lines said, and returns what was loaded, so each check
  // sees only its own messages.
  auto load = [&](const std::string& text) {
    testutil::writeFile(tmp / "tarvex_configs", text);
    said.clear();
    return loadSettingsOrFallback(tmp / "tarvex_configs",
                                  [&](std::string l) { said.push_back(std::move(l)); });
  };
  support::LauncherSettings s = load(full);
  EXPECT_TRUE(said.empty());
  EXPECT_TRUE(s.LOGEDITORPOPUP);
  EXPECT_EQ(s.DEFAULTLOGDIR, "/l");
  EXPECT_EQ(s.TEXTAREAHEIGHT, 7);
  EXPECT_EQ(s.TEXTAREACOLOR, (std::vector<std::string>{"black", "green"}));
  // A second TEXTAREACOLOR makes the file unparseable, so every key takes its default (height 20)
  // and exactly one line is said: the parse prefix, with no further Error after it.
  EXPECT_EQ(load(full + "TEXTAREACOLOR = \"\"\n").TEXTAREAHEIGHT, 20);  // duplicate key: syntax
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind("Error in config file: cannot parse ", 0), 0u) << said[0];
  EXPECT_EQ(said[0].find("Error", 1), std::string::npos) << said[0];
  said.clear();
  // A missing file gives one line: the errno name, its message and the quoted path.
  loadSettingsOrFallback(tmp / "none", [&](std::string l) { said.push_back(std::move(l)); });
  EXPECT_EQ(said,
            (std::vector<std::string>{"Error in config file: ENOENT No such file or directory: '" +
                                      (tmp / "none") + "'"}));

  // One key missing or of the wrong type: all seven fall back.
  for (const char* bad : {"TEXTAREACOLOR", "LOGEDITORPOPUP"}) {
    std::string text = full;
    const size_t at = text.find(bad);
    // Erases from the key to the end of its line, line feed included, so only that key goes
    // missing.
    text.erase(at, text.find('\n', at) + 1 - at);
    s = load(text);
    // The defaults: popup off, no log folder, height 20, width 0 and no colors.
    EXPECT_FALSE(s.LOGEDITORPOPUP);
    EXPECT_EQ(s.DEFAULTLOGDIR, "");
    EXPECT_EQ(s.TEXTAREAHEIGHT, 20);
    EXPECT_EQ(s.TEXTAREAWIDTH, 0);
    EXPECT_TRUE(s.TEXTAREACOLOR.empty());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], std::string("Error in config file: ") + bad + " is not defined: '" +
                           (tmp / "tarvex_configs") + "'");
  }
  s = load([&] {
    std::string t = full;
    // The first 7 in the text is the height's value; quoting it keeps the key but makes it a
    // string, so the type check fails.
    t.replace(t.find("7"), 1, "\"7\"");
    return t;
  }());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("TEXTAREAHEIGHT is not a whole number"), std::string::npos);
}

TEST(GuiRules, TextAreaSettingsInOrder) {
  struct Row {
    long long height, width;
    std::string font;
    std::vector<std::string> color;
    std::string rejects;  // option the toolkit refuses
    std::vector<std::string> applied;
    std::vector<std::string> said;
  };
  const std::string fits = " (what fits this screen): the default, ";
  // Zero sizes and an empty font or color list are skipped; one color sets the background, two set
  // background and foreground, three are refused; a refusal, whether from the toolkit or from a
  // range check, is said and nothing after it is applied.
  const Row rows[] = {
      {0, 0, "", {}, "", {}, {}},
      {20, 0, "", {"black"}, "", {"-height 20", "-background black"}, {}},
      {20,
       80,
       "courier 9",
       {"black", "green"},
       "",
       {"-height 20", "-width 80", "-font courier 9", "-background black", "-foreground green"},
       {}},
      {20,
       80,
       "courier 9",
       {"nocolour", "green"},
       "-background",
       {"-height 20", "-width 80", "-font courier 9"},
       {"Bad config setting: unknown color name \"nocolour\""}},
      {5, 0, "", {"a", "b", "c"}, "", {"-height 5"}, {"Bad color value in config file"}},
      {40, 150, "", {}, "", {"-height 40", "-width 150"}, {}},  // the most that fits
      // A height or width the screen cannot show: said with its default, and
      // nothing after it is applied.
      {1900,
       80,
       "courier 9",
       {"black"},
       "",
       {"-height 20"},
       {"Bad config setting: TEXTAREAHEIGHT is 1900, outside 1 to 40 lines" + fits +
        "20 lines, is used"}},
      {-5,
       0,
       "",
       {},
       "",
       {"-height 20"},
       {"Bad config setting: TEXTAREAHEIGHT is -5, outside 1 to 40 lines" + fits +
        "20 lines, is used"}},
      {99999999999,
       0,
       "",
       {},
       "",
       {"-height 20"},
       {"Bad config setting: TEXTAREAHEIGHT is 99999999999, outside 1 to 40 lines" + fits +
        "20 lines, is used"}},
      {30,
       151,
       "courier 9",
       {},
       "",
       {"-height 30"},
       {"Bad config setting: TEXTAREAWIDTH is 151, outside 1 to 150 characters" + fits +
        "the toolkit's own width, is used"}},
      {0,
       -1,
       "",
       {},
       "",
       {},
       {"Bad config setting: TEXTAREAWIDTH is -1, outside 1 to 150 characters" + fits +
        "the toolkit's own width, is used"}},
  };
  for (const Row& r : rows) {
    support::LauncherSettings s;
    s.TEXTAREAHEIGHT = r.height;
    s.TEXTAREAWIDTH = r.width;
    s.TEXTAREAFONT = r.font;
    s.TEXTAREACOLOR = r.color;
    std::vector<std::string> applied, said;
    // The screen here allows 40 lines and 150 characters, so 1900, -5 and a value past 32 bits
    // fall back to height 20, and 151 or -1 leave the width to the toolkit.
    applyTextAreaSettings(
        s, {40, 150},
        [&](const std::string& option, const std::string& value) -> std::optional<std::string> {
          // The setter refuses only the option named in the row, with a message like the
          // toolkit's, which is passed on in the Bad config setting line.
          if (option == r.rejects) return "unknown color name \"" + value + "\"";
          applied.push_back(option + " " + value);
          return std::nullopt;
        },
        [&](std::string l) { said.push_back(std::move(l)); });
    EXPECT_EQ(applied, r.applied) << r.height << " " << r.width;
    EXPECT_EQ(said, r.said);
  }
  // On a screen too small for the default, the default is what fits.
  support::LauncherSettings s;
  // 16 lines exceed this 12-line screen, and so does the default of 20, so 12 is applied and named
  // as the default.
  s.TEXTAREAHEIGHT = 16;
  std::vector<std::string> applied, said;
  applyTextAreaSettings(
      s, {12, 60},
      [&](const std::string& option, const std::string& value) -> std::optional<std::string> {
        applied.push_back(option + " " + value);
        return std::nullopt;
      },
      [&](std::string l) { said.push_back(std::move(l)); });
  EXPECT_EQ(applied, (std::vector<std::string>{"-height 12"}));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].ends_with("the default, 12 lines, is used")) << said[0];
}

TEST(GuiRules, ChooserLookByPlatform) {
  // Off macOS the chooser gets a title and is not attached to the main window.
  EXPECT_EQ(chooserLook("TO", true).title, "tarvex: Choose TO folder");
  EXPECT_FALSE(chooserLook("TO", true).attached);
  support::PlatformOverride mac("darwin");
  // Under macOS the second argument decides attachment; when it is false the title is empty and
  // the wording moves to the message.
  EXPECT_EQ(chooserLook("Logs", true).message, "Choose tarvex Logs folder");
  EXPECT_TRUE(chooserLook("Logs", true).attached);
  EXPECT_EQ(chooserLook("Logs", false).message, "tarvex: Choose Logs Folder");
  EXPECT_EQ(chooserLook("Logs", false).title, "");
}

// The reader posts every line, the last one without its line feed too, then
// reaps the child and posts the end marker with its status.
TEST(GuiRules, ReaderPostsLinesThenReapedStatus) {
  LineQueue queue;
  // Called on this thread, streamreader reads all the child's output and reaps it before
  // returning, so the queue already holds every item; joined errors put the shell's standard error
  // in the same stream, so c arrives last with no line feed.
  streamreader(support::startChild({"/bin/sh", "-c", "printf 'a\\nb\\n'; printf c >&2; exit 3"},
                                   {.errors = support::ChildErrors::joined}),
               queue);
  std::vector<std::string> lines;
  std::optional<QueueItem> item;
  while ((item = queue.take()) && !item->end) lines.push_back(item->line);
  ASSERT_TRUE(item && item->end);
  EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b\n", "c"}));
  EXPECT_EQ(item->how.code, 3);
  // Once the end marker is taken, take gives no item.
  EXPECT_FALSE(queue.take());

  // The shell kills itself with signal 9: the status holds the signal and an exit code of 0.
  streamreader(support::startChild({"/bin/sh", "-c", "kill -9 $$"}), queue);
  item = queue.take();
  ASSERT_TRUE(item && item->end);
  EXPECT_EQ(item->how.signal, 9);
  EXPECT_EQ(item->how.code, 0);

  // A program that does not exist yields a Child that is not running and keeps the start errno.
  const support::Child none = support::startChild({"/nonexistent/tarvex"});
  EXPECT_FALSE(none.running());
  EXPECT_EQ(none.startError(), ENOENT);
  EXPECT_NE(startFailureLine("/nonexistent/tarvex", ENOENT)
                .find("**Error: tarvex could not be started: /nonexistent/tarvex: ENOENT "),
            std::string::npos);
}

// A reader far ahead of the window waits: the queue never holds much more
// than its bound, whatever the child prints; the end marker never waits.
TEST(GuiRules, QueueIsBounded) {
  // Each line is 10 bytes, so a bound of 50 bytes lets at most five lines wait at once.
  LineQueue queue(50);
  std::atomic<int> put{0};
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i) {
      queue.put({"line " + std::to_string(1000 + i) + "\n", false, {}});  // 10 bytes
      ++put;
    }
    queue.put({{}, true, {}});
  });
  std::vector<std::string> lines;
  bool ended = false;
  while (!ended) {
    // takeAll empties the queue in one call, so each batch is what had built up since the last.
    const std::deque<QueueItem> batch = queue.takeAll();
    size_t bytes = 0;
    for (const QueueItem& item : batch) {
      if (item.end) {
        ended = true;
      } else {
        lines.push_back(item.line);
        bytes += item.line.size();
      }
    }
    ASSERT_LE(bytes, 50u);  // at most the bound: a line is put only below it
    std::this_thread::yield();
  }
  reader.join();
  // All 200 lines arrive in the order put, none lost to the waiting.
  ASSERT_EQ(lines.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(1000 + i) + "\n");

  LineQueue full(5);
  // An 11-byte line enters an empty queue with a bound of 5, since nothing is queued yet.
  full.put({"0123456789\n", false, {}});
  full.put({{}, true, {}});  // over the bound, yet it does not wait
  EXPECT_EQ(full.takeAll().size(), 2u);
}

// A child gets the three standard descriptors and nothing else of ours, not
// even one opened without close-on-exec.
TEST(GuiRules, ChildGetsOnlyStandardDescriptors) {
  const int stray = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  // The stray descriptor must not be 0, 1 or 2, or its absence in the child would prove nothing.
  ASSERT_GE(stray, 3);
  support::Child child =
      support::startChild({"/bin/ls", "-l", "/proc/self/fd"}, {.errors = support::ChildErrors::joined});
  std::set<int> fds;
  // ls -l prints each descriptor as its number, then an arrow, then the target.
  while (auto line = child.readLine()) {
    const size_t arrow = line->find(" -> ");
    if (arrow == std::string::npos) continue;
    // The number is the word just before the arrow: the last space before it marks its start.
    const size_t name = line->rfind(' ', arrow - 1) + 1;
    const std::string target = line->substr(arrow + 4);
    if (target.starts_with("/proc/") && target.ends_with("/fd\n")) continue;  // ls's own listing
    fds.insert(std::stoi(line->substr(name, arrow - name)));
  }
  EXPECT_EQ(child.wait(), 0);
  ::close(stray);
  EXPECT_EQ(fds, (std::set<int>{0, 1, 2}));
}

}  // namespace
}  // namespace gui
