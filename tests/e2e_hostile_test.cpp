// End-to-end runs on hostile trees: folders swapped for symlinks while a
// question waits, folders that are each other by identity, and trees deeper
// than the system's path limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "backup/bkpstore.h"
#include "e2e_util.h"
#include "engine/compare.h"
#include "engine/merge.h"
#include "support/console.h"
#include "support/fs.h"
#include "testutil.h"

namespace {

using testutil::readFile;
using testutil::writeFile;

// tarvex on pipes that the test holds: it reads the output up to a question,
// changes the trees while the question waits, and answers it.
class Interactive {
 public:
  Interactive(const std::vector<std::string>& args, const std::string& cwd) {
    int in[2], outPipe[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> argv{TARVEX_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(outPipe[1]);
    input_ = in[1];
    output_ = outPipe[0];
  }
  ~Interactive() { finish(); }

  // Reads the output until it holds `text` after what was read before; false
  // when the program ended first.
  bool waitFor(const std::string& text) {
    for (;;) {
      if (out.find(text, seen_) != std::string::npos) {
        seen_ = out.find(text, seen_) + text.size();
        return true;
      }
      if (!readSome()) return false;
    }
  }
  void answer(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Ends the input, reads the rest and gives the exit status.
  int finish() {
    if (pid_ < 0) return status_;
    ::close(input_);
    while (readSome()) {
    }
    ::close(output_);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  std::string out;

 private:
  // Gives up after a minute without output, so that a test that waits for
  // the wrong text fails instead of hanging.
  bool readSome() {
    struct pollfd p {
      output_, POLLIN, 0
    };
    if (::poll(&p, 1, 60000) <= 0) {
      ADD_FAILURE() << "no output for a minute";
      return false;
    }
    char buf[4096];
    const ssize_t n = ::read(output_, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  size_t seen_ = 0;
  int status_ = -1;
};

class E2eHostileTest : public ::testing::Test {
 protected:
  void swapForLink(const std::string& folder, const std::string& target) {
    std::filesystem::rename(tmp / folder, tmp / (folder + ".real"));
    std::filesystem::create_directory_symlink(tmp / target, tmp / folder);
  }
  testutil::TempDir tmp;
};

// While a question waits, the folder of the item asked about becomes a
// symlink to a folder outside the trees: the answer yes reaches the folder
// afresh, meets the link, and the change fails; nothing outside is touched.
TEST_F(E2eHostileTest, FoldersSwappedWhileAQuestionWaitsAreNeverFollowed) {
  writeFile(tmp / "F/sub/new.txt", "from");
  writeFile(tmp / "F/after.txt", "after");
  writeFile(tmp / "T/sub/old.txt", "to");
  writeFile(tmp / "outside/old.txt", "outside");
  writeFile(tmp / "outside/new.txt", "outside");
  const auto outside = e2e::snapshot(tmp / "outside");

  Interactive run({"F", "T", "-backup"}, tmp.path());
  ASSERT_TRUE(run.waitFor("delete from TO tree?")) << run.out;
  swapForLink("T/sub", "outside");
  run.answer("y");
  ASSERT_TRUE(run.waitFor("copy to TO tree?")) << run.out;
  run.answer("y");  // after.txt
  ASSERT_TRUE(run.waitFor("copy to TO tree?")) << run.out;
  swapForLink("F/sub", "outside");
  run.answer("y");
  EXPECT_EQ(run.finish(), 0);

  // Each answer follows its question on the same line: input is not echoed.
  const auto has = [&](const std::string& text) { return run.out.find(text) != std::string::npos; };
  EXPECT_TRUE(
      has("?**Error removing TO file: skipped T/sub/old.txt\n"
          "ELOOP Too many levels of symbolic links: 'T/sub'\n"))
      << run.out;
  EXPECT_TRUE(
      has("?**Error copying FROM file: skipped F/sub/new.txt\n"
          "ELOOP Too many levels of symbolic links: 'F/sub'\n"))
      << run.out;
  EXPECT_TRUE(run.out.ends_with("Finished.\n"));
  EXPECT_EQ(e2e::snapshot(tmp / "outside"), outside);
  EXPECT_EQ(readFile(tmp / "F/sub.real/new.txt"), "from");
  EXPECT_EQ(readFile(tmp / "T/sub.real/old.txt"), "to");
  EXPECT_EQ(readFile(tmp / "T/after.txt"), "after");
}

// TO a bind mount of a folder inside FROM: the same folder by identity,
// whatever the paths say.
TEST_F(E2eHostileTest, ABindMountOfAFolderInsideFromIsNested) {
  writeFile(tmp / "F/inner/a.txt", "a");
  testutil::makeDirs(tmp / "T");
  if (testutil::run({"/bin/mount", "--bind", tmp / "F/inner", tmp / "T"}).status != 0) {
    GTEST_SKIP() << "mount --bind is not available here";
  }
  const auto r = e2e::tarvex({"F", "T", "-auto"}, tmp.path());
  testutil::run({"/bin/umount", tmp / "T"});
  EXPECT_EQ(r.status, 1);
  const auto lines = testutil::lines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[1], "**Folders are nested: dirto lies inside dirfrom");
  EXPECT_EQ(readFile(tmp / "F/inner/a.txt"), "a");
}

// A tree whose full paths pass the system's path limit is compared, changed,
// saved and converges like any other; messages show the whole paths.
TEST_F(E2eHostileTest, ATreeDeeperThanThePathLimitConverges) {
  const std::string name(200, 'd');
  const int levels = 22;
  // Made through descriptors: the paths are too long for the system calls
  // that take paths.
  const auto makeDeep = [&](const std::string& root, const std::string& content, time_t mtime) {
    testutil::makeDirs(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int k = 0; k < levels; ++k) {
      ::mkdirat(fd, name.c_str(), 0755);
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::write(file, content.data(), content.size()), ssize_t(content.size()));
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::futimens(file, times);
    ::close(file);
    return fd;  // the deepest folder, open
  };
  const auto deepText = [&](int fd) {
    char buf[64] = {};
    const int file = ::openat(fd, "deep.txt", O_RDONLY);
    const ssize_t n = ::read(file, buf, sizeof buf);
    ::close(file);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  ::close(makeDeep(tmp / "F", "old", 1600000000));
  testutil::makeDirs(tmp / "T");
  const auto first = e2e::tarvex({"F", "T", "-auto"}, tmp.path());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out.find("**Error"), std::string::npos) << first.out;

  // A deeper change: FROM's file is new, TO has one more.
  const int fromDeep = makeDeep(tmp / "F", "new", 1700000000);
  const int toDeep = makeDeep(tmp / "T", "old", 1600000000);
  writeFile(tmp / "T/extra-dummy", "");  // a top-level change too
  const int extra = ::openat(toDeep, "extra.txt", O_WRONLY | O_CREAT, 0644);
  ::close(extra);
  const auto second = e2e::tarvex({"F", "T", "-auto", "-backup", "-quiet"}, tmp.path());
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out.find("**Error"), std::string::npos) << second.out;
  std::string deepPath = "T";
  for (int k = 0; k < levels; ++k) deepPath += "/" + name;
  EXPECT_NE(second.out.find("removed old TO file, " + deepPath + "/extra.txt\n"),
            std::string::npos);
  EXPECT_EQ(deepText(toDeep), "new");
  ::close(fromDeep);
  ::close(toDeep);

  const auto third = e2e::tarvex({"F", "T", "-report"}, tmp.path());
  EXPECT_NE(third.out.find("Differences => samefile: 0, uniqueto: 0, uniquefrom: 0, mixedmode: 0"),
            std::string::npos)
      << third.out;
  for (const char* root : {"F", "T"}) testutil::run({"/bin/rm", "-rf", tmp / root});
}

}  // namespace

namespace {

// Output that cannot be written (a reader gone, a full disk) ends the run
// between two changes, with one line on standard error and status 2: every
// item changed is whole, no temporary is left, and FROM is as it was.
TEST(E2eOutputTest, AFailedOutputEndsTheRunBetweenTwoChanges) {
  const struct {
    const char* name;
    std::string outputFile;
    std::string closeAt;
    const char* error;
    bool changes;  // some changes are made before the output fails
  } rows[] = {
      {"a full disk from the first line", "/dev/full", "", "ENOSPC No space left on device", false},
      {"a reader gone at the resolution", "", "*Resolving tree differences", "EPIPE Broken pipe",
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testutil::TempDir tmp;
    const int count = 500;
    for (int k = 0; k < count; ++k) {
      writeFile(tmp / "F/f" + std::to_string(1000 + k), "content " + std::to_string(k));
    }
    testutil::makeDirs(tmp / "T");
    const auto before = e2e::snapshot(tmp / "F");
    testutil::RunOptions options;
    options.cwd = tmp.path();
    options.outputFile = row.outputFile;
    options.closeOutputAt = row.closeAt;
    const auto r = testutil::run({TARVEX_BIN, "F", "T", "-auto", "-verify"}, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("tarvex: the run stopped: its output could not be written (") +
                         row.error +
                         "); every change made is complete, and the same command does the rest\n");
    const std::vector<std::string> copied = e2e::listing(tmp / "T");
    EXPECT_EQ(!copied.empty(), row.changes);
    EXPECT_LT(copied.size(), static_cast<size_t>(count) / 2) << "the run went on";
    for (const std::string& name : copied) {
      EXPECT_EQ(readFile(tmp / "T/" + name), readFile(tmp / "F/" + name)) << name;
    }
    EXPECT_EQ(e2e::snapshot(tmp / "F"), before);
  }
}

}  // namespace

namespace {

// A bind mount made by a test, undone when it goes; none where the system
// refuses it (then the test is skipped).
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& at) : at_(at) {
    mounted_ = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() { undo(); }
  void undo() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

// Every item of a tree with its inode: what no run may change in FROM.
std::map<std::string, std::string> withInodes(const std::string& root) {
  std::map<std::string, std::string> items = e2e::snapshot(root);
  for (auto& [path, what] : items) {
    struct stat st {};
    ::lstat((root + path).c_str(), &st);
    what += " inode " + std::to_string(st.st_ino);
  }
  return items;
}

// A mount below FROM or TO that shows either tree nests them: a resolving
// run is refused before anything changes, naming the mount; a report is
// made, but the walk never enters such a mount (a tree mounted into itself
// would never end).
TEST(E2eMountTest, MountsOfFromOrToBelowTheRootsNestTheTrees) {
  const std::string oldest = "T/__bkp__/date230101-time000000";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const testutil::TempDir&)> build;
    std::string mounted, at;  // what is mounted where
    int status;
    std::vector<std::string> lines;  // that the output holds, in this order
  };
  auto nested = [](const std::string& word) {
    return "**Folders are nested: a mount below them shows " + word;
  };
  const std::vector<Row> rows = {
      {"a TO-only folder that is FROM",
       {"F", "T", "-auto", "-backup"},
       [](const testutil::TempDir& tmp) { testutil::makeDirs(tmp / "T/sub"); },
       "F",
       "T/sub",
       1,
       {nested("dirfrom"), "**The mount at {tmp}/T/sub overlaps dirfrom"}},
      {"a FROM-only folder that is TO",
       {"F", "T", "-auto"},
       [](const testutil::TempDir& tmp) { testutil::makeDirs(tmp / "F/sub"); },
       "T",
       "F/sub",
       1,
       {nested("dirto"), "**The mount at {tmp}/F/sub overlaps dirto"}},
      {"an old run folder that is a folder of FROM",
       {"F", "T", "-auto", "-backup"},
       [&](const testutil::TempDir& tmp) {
         testutil::makeDirs(tmp / oldest);
         testutil::makeDirs(tmp / "F/keep");
         writeFile(tmp / "F/keep/precious.txt", "precious");
       },
       "F/keep",
       oldest,
       1,
       {nested("dirfrom"), "**The mount at {tmp}/" + oldest + " overlaps dirfrom"}},
      {"a report on a TO-only folder that is FROM",
       {"F", "T", "-report"},
       [](const testutil::TempDir& tmp) { testutil::makeDirs(tmp / "T/sub"); },
       "F",
       "T/sub",
       0,
       {"UNIQUE ITEMS IN DIRTO: (names, dirfrom, dirto)", "Finished."}},
      {"a report on a common folder that is TO",
       {"F", "T", "-report"},
       [](const testutil::TempDir& tmp) {
         testutil::makeDirs(tmp / "F/sub");
         testutil::makeDirs(tmp / "T/sub");
       },
       "T",
       "F/sub",
       1,
       {"**Error during comparison phase",
        "Error a mount overlapping dirto: never entered: 'F/sub'"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testutil::TempDir tmp;
    writeFile(tmp / "F/a.txt", "from");
    writeFile(tmp / "T/old.txt", "to");
    row.build(tmp);
    const auto from = withInodes(tmp / "F");
    const auto to = withInodes(tmp / "T");
    BindMount mount(tmp / row.mounted, tmp / row.at);
    if (!mount.mounted()) GTEST_SKIP() << "bind mounts are refused here";
    const auto r = e2e::tarvex(row.args, tmp.path());
    EXPECT_EQ(r.status, row.status) << r.out;
    std::vector<std::string> lines = testutil::lines(r.out);
    auto at = lines.begin();
    for (std::string line : row.lines) {
      if (line.find("{tmp}") != std::string::npos) line.replace(line.find("{tmp}"), 5, tmp.path());
      at = std::find(at, lines.end(), line);
      ASSERT_NE(at, lines.end()) << "missing or out of order: " << line << "\n" << r.out;
    }
    mount.undo();
    EXPECT_EQ(withInodes(tmp / "F"), from) << "FROM changed";
    EXPECT_EQ(withInodes(tmp / "T"), to) << "TO changed";
  }
}

// A mount made after the comparison, before the changes, is met by each
// change that would enter it: the item fails with its **Error line, and
// neither FROM nor the mounted tree changes. The same holds for the prune of
// a run folder.
TEST(E2eMountTest, AMountMadeAfterTheComparisonIsMetByTheChange) {
  const std::string oldest = "T/__bkp__/date230101-time000000";
  struct Row {
    const char* name;
    std::function<void(const testutil::TempDir&)> build;
    std::string mounted, at;
    bool backup;
    std::vector<std::string> lines;  // {tmp} stands for the test's folder
  };
  const std::string overlapsFrom = "Error a mount overlapping dirfrom: never entered: ";
  const std::string overlapsTo = "Error a mount overlapping dirto: never entered: ";
  const std::vector<Row> rows = {
      {"a TO-only folder",
       [](const testutil::TempDir& tmp) { writeFile(tmp / "T/sub/old.txt", "to"); },
       "F",
       "T/sub",
       false,
       {"**Error removing TO dir: skipped {tmp}/T/sub", overlapsFrom + "'{tmp}/T/sub'"}},
      {"a TO-only folder, saved first",
       [](const testutil::TempDir& tmp) { writeFile(tmp / "T/sub/old.txt", "to"); },
       "F",
       "T/sub",
       true,
       {"....**Error backing up sub in {tmp}/T", "...." + overlapsFrom + "'{tmp}/T/sub'",
        "**Error removing TO dir: skipped {tmp}/T/sub", overlapsFrom + "'{tmp}/T/sub'"}},
      {"a FROM-only folder",
       [](const testutil::TempDir& tmp) { writeFile(tmp / "F/sub/new.txt", "new"); },
       "T",
       "F/sub",
       false,
       {"**Error copying FROM dir: skipped {tmp}/F/sub", overlapsTo + "'{tmp}/F/sub'"}},
      {"an old run folder",
       [&](const testutil::TempDir& tmp) {
         writeFile(tmp / oldest + "/x.txt", "saved");
         writeFile(tmp / "T/old.txt", "to");
         writeFile(tmp / "F/keep/precious.txt", "precious");
       },
       "F/keep",
       oldest,
       true,
       {"....pruning {tmp}/" + oldest, "....this prunee failed, but pruning continued",
        "...." + overlapsFrom + "'{tmp}/" + oldest + "'"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testutil::TempDir tmp;
    writeFile(tmp / "F/a.txt", "from");
    testutil::makeDirs(tmp / "T");
    row.build(tmp);
    engine::RunState state;
    engine::TreeDifferences diffs;
    support::ConsoleCapture cap;
    const support::fs::Dir from = support::fs::openDir(tmp / "F");
    const support::fs::Dir to = support::fs::openDir(tmp / "T");
    const support::fs::TreeGuard guard({{&from, "dirfrom"}, {&to, "dirto"}});
    engine::comparetrees(state, tmp / "F", tmp / "T", diffs, {}, {"__bkp__", "__added__.txt"});
    const auto fromBefore = withInodes(tmp / "F");
    BindMount mount(tmp / row.mounted, tmp / row.at);
    if (!mount.mounted()) GTEST_SKIP() << "bind mounts are refused here";
    engine::MergeOptions options;
    options.doauto = true;
    options.dobackup = row.backup;
    options.toroot = tmp / "T";
    options.fromroot = tmp / "F";
    const int64_t savedMax = backup::MAXBACKUPS;
    backup::MAXBACKUPS = 1;
    engine::mergetrees(state, diffs, options);
    backup::MAXBACKUPS = savedMax;
    std::vector<std::string> lines = testutil::lines(cap.out);
    auto at = lines.begin();
    for (std::string line : row.lines) {
      while (line.find("{tmp}") != std::string::npos) {
        line.replace(line.find("{tmp}"), 5, tmp.path());
      }
      at = std::find(at, lines.end(), line);
      ASSERT_NE(at, lines.end()) << "missing or out of order: " << line << "\n" << cap.out;
    }
    mount.undo();
    EXPECT_EQ(withInodes(tmp / "F"), fromBefore) << "FROM changed";
  }
}

// A TO file that another name (here in FROM) links to is never written in
// place when its folder refuses a new file: the other name keeps its content.
TEST(E2eMountTest, AHardLinkedFileIsNeverWrittenInPlace) {
  testutil::TempDir tmp;
  writeFile(tmp / "F/b.txt", "precious");
  writeFile(tmp / "F/sub/a.txt", "new");
  testutil::makeDirs(tmp / "T/sub");
  ASSERT_EQ(::link((tmp / "F/b.txt").c_str(), (tmp / "T/sub/a.txt").c_str()), 0);
  writeFile(tmp / "T/b.txt", "precious");
  testutil::setMtime(tmp / "F/b.txt", 1000);
  testutil::setMtime(tmp / "T/b.txt", 1000);
  if (std::system(("chattr +i " + tmp / "T/sub" + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not supported here";
  }
  const auto r = e2e::tarvex({"F", "T", "-auto"}, tmp.path());
  std::system(("chattr -i " + tmp / "T/sub").c_str());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("**Error copying same file: skipped FROM F/sub/a.txt\n"
                       "EPERM Operation not permitted in its folder, and the file has other hard "
                       "links: not written in place: 'T/sub/a.txt'\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readFile(tmp / "F/b.txt"), "precious");
  EXPECT_EQ(readFile(tmp / "T/sub/a.txt"), "precious");
}

}  // namespace
