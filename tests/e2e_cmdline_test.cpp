// End-to-end runs of tarvex on its command line and settings file: usage
// errors, the "More?" prompt on a terminal, option handling, the install
// folder, and runs that must leave TO alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "e2e_util.h"
#include "testutil.h"

namespace {

using e2e::body;
using e2e::comparing;
using e2e::Expected;
using e2e::group;
using testutil::makeDirs;
using testutil::writeFile;

const std::string kBanner = "tarvex 3.3 starting\n";

// What a usage error prints after the banner: the message, the lines that
// follow it, the usage text.
std::string usageError(const std::string& message, const std::vector<std::string>& more = {}) {
  std::string lines = "**" + message + "\n";
  for (const std::string& line : more) lines += line + "\n";
  return lines +
         "tarvex run cancelled.\n"
         "Usage:\n"
         "\ttarvex dirfrom dirto\n"
         "\t\t[-report] [-auto]\n"
         "\t\t[-peek] [-verify]\n"
         "\t\t[-backup] [-restore] [-quiet]\n"
         "\t\t[-skipcruft]\n";
}

TEST(E2eCmdlineTest, UsageErrorsPrintTheMessageAndUsageAndFail) {
  testutil::TempDir tmp;
  makeDirs(tmp / "F");
  makeDirs(tmp / "T");
  writeFile(tmp / "file", "");
  const std::string missing = "Missing dirfrom or dirto paths";
  const std::string badFrom = "Invalid dirfrom directory path";
  const std::string badTo = "Invalid dirto directory path";
  // A refused folder's detail line, and the line for options first.
  const auto noSuch = [](const std::string& path) {
    return "ENOENT No such file or directory: '" + path + "'";
  };
  const auto nothingLeft = [](const std::string& path) {
    return "Error nothing is left of the path once its trailing separators are removed: '" + path +
           "'";
  };
  const std::string optionsFirst =
      "**Options come after the two folders: tarvex dirfrom dirto [option ...]";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string message;
    std::vector<std::string> more = {};
  };
  const Row rows[] = {
      {"no arguments", {}, missing},
      {"one argument", {"F"}, missing},
      {"an option alone", {"-auto"}, missing, {optionsFirst}},
      {"FROM missing", {"nothing", "T"}, badFrom, {noSuch("nothing")}},
      {"TO missing", {"F", "nothing"}, badTo, {noSuch("nothing")}},
      {"FROM a file", {"file", "T"}, badFrom, {"ENOTDIR Not a directory: 'file'"}},
      {"FROM below a file", {"file/F", "T"}, badFrom, {"ENOTDIR Not a directory: 'file/F'"}},
      {"an option in place of TO", {"F", "-report"}, badTo, {noSuch("-report"), optionsFirst}},
      {"options before the folders",
       {"-report", "F", "T"},
       badFrom,
       {noSuch("-report"), optionsFirst}},
      {"bad option and FROM missing", {"nothing", "T", "-Report"}, badFrom, {noSuch("nothing")}},
      {"bad option and TO missing", {"F", "nothing", "-Report"}, badTo, {noSuch("nothing")}},
      {"root as FROM", {"/", "T"}, badFrom, {nothingLeft("/")}},
      {"root as TO", {"F", "/"}, badTo, {nothingLeft("/")}},
      {"slashes only as FROM", {"///", "T"}, badFrom, {nothingLeft("///")}},
      {"FROM's name a control character",
       {"a\x1b[2J", "T"},
       badFrom,
       {"ENOENT No such file or directory: 'a\\x1b[2J'"}},
      {"option in other letter case",
       {"F", "T", "-Report"},
       "Bad command-line option: \"-Report\""},
      {"bad option after good ones",
       {"F", "T", "-report", "-quiet", "report", "-bogus"},
       "Bad command-line option: \"report\""},
      {"abbreviated option", {"F", "T", "-rep"}, "Bad command-line option: \"-rep\""},
      {"option with a value", {"F", "T", "-peek=1"}, "Bad command-line option: \"-peek=1\""},
      {"empty option", {"F", "T", ""}, "Bad command-line option: \"\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = e2e::tarvex(row.args, tmp.path());
    EXPECT_EQ(r.status, 1);
    // Standard input and output are pipes here: no "More?" prompt.
    EXPECT_EQ(r.out, kBanner + usageError(row.message, row.more));
    EXPECT_EQ(r.err, "");
  }
}

// --help, -h and --version as the only argument answer on standard output,
// before the settings are read and without the banner; in any other place
// they are what they always were.
TEST(E2eCmdlineTest, HelpAndVersionAsTheOnlyArgument) {
  testutil::TempDir tmp;
  makeDirs(tmp / "bin");
  // A copy of the program with no settings beside it still answers.
  std::filesystem::copy_file(TARVEX_BIN, tmp / "bin/tarvex");
  const std::string gui = std::string(TARVEX_BINDIR) + "/tarvex-gui";
  struct Row {
    std::string program;
    const char* name;
  };
  const Row rows[] = {{TARVEX_BIN, "tarvex"},
                      {tmp / "bin/tarvex", "tarvex"},
                      {ARBOCHECK_BIN, "arbocheck"},
                      {gui, "tarvex-gui"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    // No display: the launcher answers without opening its window.
    const testutil::RunOptions noDisplay{"", "", {"PATH=/usr/bin:/bin"}};
    const auto version = testutil::run({row.program, "--version"}, noDisplay);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string(row.name) + " 3.3\n");
    EXPECT_EQ(version.err, "");
    const auto help = testutil::run({row.program, "--help"}, noDisplay);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: " + std::string(row.name))) << help.out;
    EXPECT_EQ(help.err, "");
    const auto h = testutil::run({row.program, "-h"}, noDisplay);
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, help.out);
  }
  // tarvex's help describes every option word.
  const std::string help = testutil::run({TARVEX_BIN, "--help"}).out;
  for (const char* option :
       {"-report", "-auto", "-peek", "-verify", "-backup", "-restore", "-quiet", "-skipcruft"}) {
    EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  }
  // Elsewhere on the command line, these words are no folders and no options.
  makeDirs(tmp / "F");
  makeDirs(tmp / "T");
  const auto beforeFolders = e2e::tarvex({"--help", "T"}, tmp.path());
  EXPECT_EQ(beforeFolders.status, 1);
  EXPECT_EQ(beforeFolders.out,
            kBanner + usageError("Invalid dirfrom directory path",
                                 {"ENOENT No such file or directory: '--help'"}));
  const auto afterFolders = e2e::tarvex({"F", "T", "--version"}, tmp.path());
  EXPECT_EQ(afterFolders.status, 1);
  EXPECT_EQ(afterFolders.out, kBanner + usageError("Bad command-line option: \"--version\""));
  // An answer that cannot be written is a failure.
  const auto full = testutil::run({"/bin/sh", "-c", "\"$0\" --help >/dev/full", TARVEX_BIN});
  EXPECT_EQ(full.status, 1);
}

struct TerminalRun {
  int status = -1;
  std::string out;
};

// Runs tarvex without arguments on a pseudo-terminal without echo or output
// translation, answering `answer` when it prompts.
TerminalRun runOnTerminal(const std::string& answer) {
  struct termios tio {};
  tio.c_iflag = ICRNL;
  tio.c_cflag = CS8 | CREAD;
  tio.c_lflag = ICANON | ISIG;
  tio.c_cc[VEOF] = 4;
  tio.c_cc[VINTR] = 3;
  tio.c_cc[VMIN] = 1;
  cfsetispeed(&tio, B38400);
  cfsetospeed(&tio, B38400);
  const char* argv[] = {TARVEX_BIN, nullptr};
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, &tio, nullptr);
  if (pid == 0) {
    ::execv(argv[0], const_cast<char**>(argv));
    ::_exit(127);
  }
  TerminalRun result;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return result;
  }
  bool answered = false;
  for (;;) {
    struct pollfd pfd = {master, POLLIN, 0};
    if (::poll(&pfd, 1, 20000) <= 0) {
      ADD_FAILURE() << "no output for 20 seconds; so far: " << result.out;
      ::kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    result.out.append(buf, static_cast<size_t>(n));
    if (!answered && result.out.ends_with("More?")) {
      const std::string line = answer + "\n";
      EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      answered = true;
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST(E2eCmdlineTest, OnATerminalTheUsageErrorAsksMore) {
  const std::string help = "help unavailable in this package\n";
  struct Row {
    const char* answer;
    std::string after;
  };
  const Row rows[] = {{"yes", help}, {"y", help}, {"Y", ""}, {"yes ", ""},
                      {"YES", ""},   {"no", ""},  {"", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("answer [") + row.answer + "]");
    const TerminalRun r = runOnTerminal(row.answer);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + usageError("Missing dirfrom or dirto paths") + "More?" + row.after);
  }
}

// Sets an environment variable of this process for one test.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    const char* old = ::getenv(name);
    if (old) old_ = old;
    had_ = old != nullptr;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(E2eCmdlineTest, GoodCommandLinesRunTheReport) {
  testutil::TempDir tmp;
  writeFile(tmp / "F/new.txt", "");
  writeFile(tmp / "F/.DS_Store", "");
  makeDirs(tmp / "T");
  testutil::makeLink("F", tmp / "FL");
  // A verification tool that leaves a mark when it runs: -report never runs it.
  writeFile(tmp / "bin/arbocheck", "#!/bin/sh\ntouch \"$0.ran\"\necho ARBOCHECK RAN\n");
  std::filesystem::permissions(tmp / "bin/arbocheck", std::filesystem::perms::owner_all);
  const EnvGuard path("PATH", tmp / "bin:" + std::string(::getenv("PATH") ? ::getenv("PATH") : ""));

  const std::vector<std::string> both = e2e::inListingOrder(tmp / "F", {"new.txt", ".DS_Store"});
  const std::string twoNames = "samefile: 0, uniqueto: 0, uniquefrom: 2, mixedmode: 0";
  const std::string oneName = "samefile: 0, uniqueto: 0, uniquefrom: 1, mixedmode: 0";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    Expected expected;
  };
  const Row rows[] = {
      {"options in any order and repeated",
       {"F", "T", "-quiet", "-report", "-peek", "-report", "-backup", "-quiet"},
       {.walk = {comparing("F", "T")},
        .uniquefrom = body({group(both, "F", "T")}),
        .differences = twoNames}},
      {"-report before -auto and -verify",
       {"F", "T", "-auto", "-verify", "-report"},
       {.walk = {comparing("F", "T")},
        .uniquefrom = body({group(both, "F", "T")}),
        .differences = twoNames}},
      {"-skipcruft",
       {"F", "T", "-skipcruft", "-report"},
       {.walk = {"Skipping system cruft (metadata) files in both FROM and TO", comparing("F", "T")},
        .uniquefrom = body({group({"new.txt"}, "F", "T")}),
        .differences = oneName}},
      {"trailing slashes",
       {"F///", "T/", "-report"},
       {.walk = {comparing("F", "T")},
        .uniquefrom = body({group(both, "F", "T")}),
        .differences = twoNames}},
      {"FROM through a symlink",
       {"FL", "T", "-report"},
       {.walk = {comparing("FL", "T")},
        .uniquefrom = body({group(both, "FL", "T")}),
        .differences = twoNames}},
      {"FROM and TO the same folder",
       {"F", "F/", "-report"},
       {.walk = {comparing("F", "F")}, .compared = "files: 2, folders: 1, symlinks: 0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = e2e::tarvex(row.args, tmp.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    e2e::expectLines(e2e::maskedLines(r.out), e2e::reportRun(row.expected));
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "bin/arbocheck.ran"));
}

// A second install folder: the program through a symlink, since the folder
// is taken from the invocation path as given, or as a copy of its own (so
// that no settings file lies beside its real file either); and the settings
// file `settings` beside it (none when nullptr).
void install(const std::string& folder, const char* settings, bool copy = false) {
  makeDirs(folder);
  if (copy) {
    std::filesystem::copy_file(TARVEX_BIN, folder + "/tarvex");
  } else {
    testutil::makeLink(TARVEX_BIN, folder + "/tarvex");
  }
  if (settings) writeFile(folder + "/tarvex_configs", settings);
}

TEST(E2eCmdlineTest, UnusableSettingsStopBeforeTheBanner) {
  const std::string skip = "CRUFT_SKIP = [\".DS_Store\"]\n";
  const std::string keep = "CRUFT_KEEP = []\n";
  const std::string neutral = "CRUFTCASENEUTRAL = true\n";
  struct Row {
    const char* name;
    std::function<void(const std::string& folder)> install;
  };
  auto text = [](std::string settings) {
    return [settings](const std::string& folder) { install(folder, settings.c_str()); };
  };
  const Row rows[] = {
      {"no settings file", [](const std::string& f) { install(f, nullptr, true); }},
      {"CRUFT_KEEP missing", text(neutral + skip)},
      {"CRUFT_SKIP missing", text(neutral + keep)},
      {"CRUFTCASENEUTRAL missing", text(skip + keep)},
      {"syntax error", text(neutral + skip + keep + "OTHER = = 3\n")},
      {"unclosed list", text(neutral + "CRUFT_SKIP = [\".DS_Store\"\n" + keep)},
      // Never waited on or read: a pipe, an endless device, a folder.
      {"named pipe",
       [](const std::string& f) {
         install(f, nullptr);
         testutil::makeFifo(f + "/tarvex_configs");
       }},
      {"link to /dev/zero",
       [](const std::string& f) {
         install(f, nullptr);
         testutil::makeLink("/dev/zero", f + "/tarvex_configs");
       }},
      {"folder",
       [](const std::string& f) {
         install(f, nullptr);
         makeDirs(f + "/tarvex_configs");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testutil::TempDir tmp;
    row.install(tmp / "bin");
    makeDirs(tmp / "F");
    makeDirs(tmp / "T");
    const auto r = testutil::run({tmp / "bin/tarvex", tmp / "F", tmp / "T", "-report"});
    EXPECT_NE(r.status, 0);
    const auto out = testutil::lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    const std::string prefix = "**Error in config file: ";
    EXPECT_TRUE(out[0].starts_with(prefix) && out[0].size() > prefix.size()) << out[0];
    EXPECT_EQ(out[1], "Cruft file patterns cannot be used - exiting program.");
    EXPECT_NE(r.err, "");
  }
}

// The cruft keys alone are enough, and nothing about MAXBACKUPS stops a run.
TEST(E2eCmdlineTest, SettingsWithTheCruftKeysOnlyAreEnough) {
  const std::string cruft = "CRUFTCASENEUTRAL = false\nCRUFT_SKIP = []\nCRUFT_KEEP = []\n";
  for (const std::string more :
       {"", "MAXBACKUPS = 99999999999999999999\n", "MAXBACKUPS = = 3\n", "MAXBACKUPS = x\n"}) {
    SCOPED_TRACE(more);
    testutil::TempDir tmp;
    install(tmp / "bin", (cruft + more).c_str());
    makeDirs(tmp / "F");
    makeDirs(tmp / "T");
    const auto r = testutil::run({tmp / "bin/tarvex", tmp / "F", tmp / "T", "-report"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    e2e::expectLines(e2e::maskedLines(r.out),
                     e2e::reportRun({.walk = {comparing(tmp / "F", tmp / "T")}}));
  }
}

// Started through a symlink with no settings beside it, tarvex reads the
// settings beside its real file; settings beside the symlink come first.
TEST(E2eCmdlineTest, SettingsBesideTheRealProgramServeASymlink) {
  testutil::TempDir tmp;
  install(tmp / "bin", nullptr);
  install(tmp / "own", "CRUFTCASENEUTRAL = true\nCRUFT_SKIP = [\"x\"]\nCRUFT_KEEP = [\"x\"]\n");
  writeFile(tmp / "F/x", "");
  makeDirs(tmp / "T");
  // The shipped settings skip .DS_Store; the ones in own/ keep every name.
  writeFile(tmp / "F/.DS_Store", "");
  for (const char* folder : {"bin", "own"}) {
    SCOPED_TRACE(folder);
    const auto r = testutil::run({tmp / folder + "/tarvex", "F", "T", "-report", "-skipcruft"},
                                 {"", tmp.path(), {}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const bool shipped = std::string(folder) == "bin";
    const std::vector<std::string> names =
        e2e::inListingOrder(tmp / "F", shipped ? std::vector<std::string>{"x"}
                                               : std::vector<std::string>{"x", ".DS_Store"});
    EXPECT_NE(r.out.find(group(names, "F", "T")), std::string::npos) << r.out;
  }
}

// The settings come from the folder of the invocation path, and relative
// roots are taken from the folder the program is started in.
TEST(E2eCmdlineTest, RelativeInvocationFindsSettingsAndKeepsTheCurrentFolder) {
  testutil::TempDir tmp;
  install(tmp / "bin", testutil::readFile(std::string(TARVEX_BINDIR) + "/tarvex_configs").c_str());
  writeFile(tmp / "work/F/new.txt", "");
  makeDirs(tmp / "work/T");
  // Settings in the current folder are never read.
  writeFile(tmp / "work/tarvex_configs", "this is not a settings file = =\n");
  struct Row {
    const char* name;
    std::string cwd, program, from, to;
  };
  const Row rows[] = {
      {"started from another folder", tmp / "work", "../bin/tarvex", "F", "T"},
      {"started from its own folder", tmp / "bin", "./tarvex", "../work/F", "../work/T"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testutil::RunOptions options;
    options.cwd = row.cwd;
    const auto r = testutil::run({row.program, row.from, row.to, "-report"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    e2e::expectLines(e2e::maskedLines(r.out),
                     e2e::reportRun({.walk = {comparing(row.from, row.to)},
                                     .uniquefrom = body({group({"new.txt"}, row.from, row.to)}),
                                     .differences = "samefile: 0, uniqueto: 0, uniquefrom: 1, "
                                                    "mixedmode: 0"}));
  }
}

}  // namespace
