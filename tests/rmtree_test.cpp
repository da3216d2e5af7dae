/*
 * Tests the tree removal. rmtree must delete everything below a real folder without following
 * links, and must refuse a top that is not a folder. It must report each failed step to a hook and
 * carry on, or on Linux stop at the first failure. rmtreeworkaround is tested directly for each
 * platform: on Windows it retries only a folder removal, with doubling waits, and on macOS it
 * passes over a vanished AppleDouble companion. FaultGuard makes chosen calls fail on paths under
 * the temporary folder, and the globals seen and waits collect what the hook and the sleep
 * override report. A last test copies and removes a chain ten thousand folders deep under a
 * lowered descriptor limit.
 */
#include "backup/rmtree.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <vector>

#include "copier/arbocopy.h"
#include "support/console.h"
#include "support/failure.h"
#include "support/fs.h"
#include "support/platform.h"
#include "testutil.h"

namespace backup {
namespace {

using support::Failure;
using support::fs::Call;
using support::fs::Fault;
using support::fs::FaultGuard;
using testutil::lines;
using testutil::makeDirs;
using testutil::makeLink;
using testutil::present;
using testutil::readFile;
using testutil::writeFile;

// Gets the exact Failure that throwOsError raises by throwing it and catching it, so a test can
// give rmtreeworkaround a first failure of a chosen kind: ENOTEMPTY yields kind "ENOTEMPTY".
Failure osFailure(int err, const std::string& path) {
  try {
    support::throwOsError("test", path, err);
  } catch (const Failure& f) {
    return f;
  }
}

// What a hook saw: one failed step.
using Seen = std::tuple<RemovalStep, std::string, std::string>;  // step, path, kind
// A free function cannot capture state, so recordingHook appends here; SetUp empties it before
// each test.
std::vector<Seen> seen;

void recordingHook(RemovalStep step, const std::string& fullpath, const Failure& failure) {
  seen.emplace_back(step, fullpath, failure.kind);
}

// Filled through RetrySleepOverride instead of a real sleep; the Windows test clears it for each
// row and compares it with the expected waits.
std::vector<double> waits;

void recordWait(double seconds) {
  waits.push_back(seconds);
}

class RmtreeTest : public ::testing::Test {
 protected:
  // seen outlives each test as a global, so it must start empty; waits is cleared by the one test
  // that uses it.
  void SetUp() override { seen.clear(); }
  testutil::TempDir tmp;
  // Captures console output so tests can assert that a removal printed nothing, or only its retry
  // and note lines.
  support::ConsoleCapture console;
};

// The tree holds files, an empty folder, a name with a byte that is not UTF-8, links to an outside
// folder and an outside file, a dangling link and a named pipe; the outside file surviving shows
// that no link was followed.
TEST_F(RmtreeTest, RemovesEverythingBelowAndNeverFollowsALink) {
  const std::string top = tmp / "top";
  writeFile(tmp / "outside/kept.txt", "kept");
  writeFile(top + "/a.txt", "a");
  writeFile(top + "/deep/er/b.txt", "b");
  makeDirs(top + "/empty");
  writeFile(top + "/name \xff with byte", "c");
  makeLink(tmp / "outside", top + "/to-folder");
  makeLink(tmp / "outside/kept.txt", top + "/deep/to-file");
  makeLink("nowhere", top + "/dangling");
  testutil::makeFifo(top + "/pipe");

  rmtree(top);

  EXPECT_FALSE(present(top));
  EXPECT_EQ(readFile(tmp / "outside/kept.txt"), "kept");
  EXPECT_EQ(console.out, "");
}

// Every row must throw, and afterwards the link, its target's content and the file are all intact;
// the trailing separator row matters because path lookup would otherwise pass through the link
// into the folder.
TEST_F(RmtreeTest, ATopThatIsNoFolderEndsTheRemovalUntouched) {
  writeFile(tmp / "target/inside.txt", "data");
  makeLink(tmp / "target", tmp / "link");
  writeFile(tmp / "file", "data");
  const struct {
    const char* name;
    std::string path;
  } rows[] = {
      {"symlink to a folder", tmp / "link"},
      {"symlink with a trailing separator", tmp / "link/"},
      {"file", tmp / "file"},
      {"missing", tmp / "missing"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THROW(rmtree(row.path), Failure);
  }
  EXPECT_EQ(readFile(tmp / "target/inside.txt"), "data");
  EXPECT_TRUE(present(tmp / "link"));
  EXPECT_EQ(readFile(tmp / "file"), "data");
  EXPECT_EQ(console.out, "");
}

// A listing or opening that fails leaves the folder's contents in place, so the later rmdir of
// that folder fails with ENOTEMPTY and is reported as well; top fails last for the same reason.
// Injected faults without an errno surface as EIO.
TEST_F(RmtreeTest, TheHookSeesEveryFailedStepAndTheRemovalGoesOn) {
  const std::string top = tmp / "top";
  writeFile(top + "/gone.txt", "x");
  writeFile(top + "/stuck.txt", "x");
  writeFile(top + "/unlisted/y.txt", "y");
  writeFile(top + "/unopened/z.txt", "z");
  writeFile(top + "/statless/x.txt", "x");
  makeDirs(top + "/kept-empty");
  makeDirs(top + "/emptied/sub");
  FaultGuard faults({{Call::readdir, "top/unlisted"},
                     {Call::opendir, "top/unopened"},
                     {Call::lstat, "top/statless/x.txt"},
                     {Call::unlink, "top/stuck.txt"},
                     {Call::rmdir, "top/kept-empty"}});

  rmtree(top, recordingHook);

  std::vector<Seen> expected = {
      {RemovalStep::listFolder, top + "/unlisted", "EIO"},
      {RemovalStep::removeFolder, top + "/unlisted", "ENOTEMPTY"},
      {RemovalStep::listFolder, top + "/unopened", "EIO"},
      {RemovalStep::removeFolder, top + "/unopened", "ENOTEMPTY"},
      {RemovalStep::readStatus, top + "/statless/x.txt", "EIO"},
      {RemovalStep::removeFolder, top + "/statless", "ENOTEMPTY"},
      {RemovalStep::deleteEntry, top + "/stuck.txt", "EIO"},
      {RemovalStep::removeFolder, top + "/kept-empty", "EIO"},
      {RemovalStep::removeFolder, top, "ENOTEMPTY"},
  };
  // Sorting both sides compares them as multisets, because the order in which entries are listed
  // is up to the file system.
  std::sort(expected.begin(), expected.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);
  // Everything the failures did not hold back went.
  EXPECT_FALSE(present(top + "/gone.txt"));
  // emptied and its empty sub had no fault, so nested empty folders must be removed from the
  // bottom up.
  EXPECT_FALSE(present(top + "/emptied"));
  EXPECT_TRUE(present(top + "/unlisted/y.txt"));
  EXPECT_TRUE(present(top + "/unopened/z.txt"));
  EXPECT_TRUE(present(top + "/statless/x.txt"));
  EXPECT_TRUE(present(top + "/stuck.txt"));
  EXPECT_TRUE(present(top + "/kept-empty"));
}

// Without a hook on Linux, the first failure propagates with its own kind and path, and nothing
// above the failed item is removed.
TEST_F(RmtreeTest, OnLinuxAnyFailedStepEndsTheRemovalWithThatFailure) {
  const struct {
    const char* name;
    Fault fault;
    std::string failedPath;  // relative to the temporary folder
  } rows[] = {
      {"listing", {Call::readdir, "top/a"}, "top/a"},
      {"status", {Call::lstat, "top/a/f.txt"}, "top/a/f.txt"},
      {"deletion", {Call::unlink, "top/a/f.txt"}, "top/a/f.txt"},
      {"emptied folder", {Call::rmdir, "top/a"}, "top/a"},
  };
  support::PlatformOverride linux("linux");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Rebuilt for each row, because the previous row's partial removal may have taken f.txt, as
    // the emptied-folder row does.
    writeFile(tmp / "top/a/f.txt", "x");
    // Scoped to one iteration, so each fault applies only to its own row.
    FaultGuard faults({row.fault});
    try {
      rmtree(tmp / "top");
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind, "EIO");
      EXPECT_EQ(f.path, tmp / row.failedPath);
    }
    EXPECT_TRUE(present(tmp / row.failedPath));
    EXPECT_TRUE(present(tmp / "top"));
    EXPECT_EQ(console.out, "");  // no retries, no notes
  }
}

// Traced from the rows: "____retrying rmdir" is printed before each retry, and a wait follows each
// failed retry, doubling from 0.001. Two failed retries give 3 lines and waits {0.001, 0.002}; ten
// failed retries give 10 lines and all ten waits, then the first failure is rethrown. A
// deleteEntry step is never retried.
TEST_F(RmtreeTest, WindowsRetriesOnlyTheRemovalOfAFolder) {
  const std::string folder = tmp / "folder";
  // Retries fail with EBUSY, so the kind checked after a throw shows that this failure, not a
  // retry's, is rethrown.
  const Failure original = osFailure(ENOTEMPTY, folder);
  const std::vector<double> allWaits = {0.001, 0.002, 0.004, 0.008, 0.016,
                                        0.032, 0.064, 0.128, 0.256, 0.512};
  const struct {
    const char* name;
    RemovalStep step;
    bool exists;                // the folder is there (empty) at the first retry
    std::vector<Fault> faults;  // failed retries
    int retryLines;
    std::vector<double> waits;
    bool throws;
  } rows[] = {
      {"removed at the first retry", RemovalStep::removeFolder, true, {}, 1, {}, false},
      {"gone at the first retry", RemovalStep::removeFolder, false, {}, 1, {}, false},
      {"removed at the third retry",
       RemovalStep::removeFolder,
       true,
       {{Call::rmdir, "folder", 1, EBUSY}, {Call::rmdir, "folder", 1, EBUSY}},
       3,
       {0.001, 0.002},
       false},
      {"never removed",
       RemovalStep::removeFolder,
       true,
       {{Call::rmdir, "folder", 0, EBUSY}},
       10,
       allWaits,
       true},
      {"a file that cannot be deleted", RemovalStep::deleteEntry, true, {}, 0, {}, true},
  };
  support::PlatformOverride windows("win32");
  RetrySleepOverride sleeps(recordWait);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    console.out.clear();
    waits.clear();
    // When it exists, the folder is made empty, so an unfaulted rmdir succeeds; a missing folder
    // at the first retry also counts as removed.
    if (row.exists) makeDirs(folder);
    FaultGuard faults(row.faults);
    try {
      rmtreeworkaround(row.step, folder, original);
      EXPECT_FALSE(row.throws);
    } catch (const Failure& f) {
      EXPECT_TRUE(row.throws);
      EXPECT_EQ(f.kind, "ENOTEMPTY");  // the first failure, not a retry's
    }
    EXPECT_EQ(lines(console.out), std::vector<std::string>(row.retryLines, "____retrying rmdir"));
    EXPECT_EQ(waits, row.waits);
    // The folder remains only when the call threw and the folder had been made.
    EXPECT_EQ(present(folder), row.throws && row.exists);
  }
}

// Passing over requires all of darwin, a name starting with "._" and ENOENT; in that case each of
// the two steps prints the note once, so "vanished companion" expects two identical lines and
// every other row expects a throw and no output.
TEST_F(RmtreeTest, MacPassesOverAVanishedAppleDoubleCompanionOnly) {
  const struct {
    const char* name;
    const char* platform;
    const char* last;
    int err;
    bool passes;
  } rows[] = {
      {"vanished companion", "darwin", "._photo.jpg", ENOENT, true},
      {"vanished file", "darwin", "photo.jpg", ENOENT, false},
      {"companion refused", "darwin", "._photo.jpg", EACCES, false},
      {"vanished companion on Linux", "linux", "._photo.jpg", ENOENT, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    support::PlatformOverride platform(row.platform);
    console.out.clear();
    const std::string path = tmp / "pics/" + row.last;
    const Failure failure = osFailure(row.err, path);
    for (RemovalStep step : {RemovalStep::readStatus, RemovalStep::deleteEntry}) {
      if (row.passes) {
        EXPECT_NO_THROW(rmtreeworkaround(step, path, failure));
      } else {
        EXPECT_THROW(rmtreeworkaround(step, path, failure), Failure);
      }
    }
    const std::string note = "**Note: ignored FileNotFoundError for AppleDouble " + path;
    const std::vector<std::string> expected =
        row.passes ? std::vector<std::string>{note, note} : std::vector<std::string>{};
    EXPECT_EQ(lines(console.out), expected);
  }
}

// A read-only item that the system refuses to delete ends the removal, and
// its permissions stay as they were.
TEST_F(RmtreeTest, ARefusedItemEndsTheRemovalAndKeepsItsPermissions) {
  // Also in tarvex's own run folders, whose removal may clear a Windows
  // read-only attribute: on Linux there is nothing to clear.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  // Owner of the tree and identity of the child process.
  const uid_t nobody = 65534;
  const std::string top = tmp / "top";
  // Lets nobody search the temporary folder on the way to top.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  // kept goes through rmtree, and cleared goes through rmtreeAt; both must end with EACCES on
  // f.txt and leave both modes as they were.
  for (const ReadOnlyItems readOnly : {ReadOnlyItems::kept, ReadOnlyItems::cleared}) {
    SCOPED_TRACE(readOnly == ReadOnlyItems::kept ? "a user's items" : "a run folder");
    writeFile(top + "/locked/f.txt", "x");
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((top + "/locked").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((top + "/locked/f.txt").c_str(), 0444), 0);
    ASSERT_EQ(::chown(top.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown((top + "/locked").c_str(), nobody, nobody), 0);
    // Taking the write bit off the folder means nobody cannot unlink f.txt even though it owns the
    // folder; the mode checks below show that the removal did not chmod its way past this.
    ASSERT_EQ(::chmod((top + "/locked").c_str(), 0555), 0);

    // The privilege drop is confined to the child; the parent stays root to inspect and restore
    // the tree.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Exit codes: 1 if dropping privileges failed, 2 if the removal did not throw, 3 if it threw
      // the wrong failure, 0 if it threw the expected one.
      int code = 1;
      // Groups go first and the uid goes last, because once the uid is dropped the process may no
      // longer change its groups or gid.
      if (::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
          ::setresuid(nobody, nobody, nobody) == 0) {
        try {
          if (readOnly == ReadOnlyItems::kept) {
            rmtree(top);
          } else {
            // rmtreeAt gets a descriptor for the temporary folder, the name top within it, the
            // full path and rmtreeworkaround in place of a hook.
            rmtreeAt(support::fs::openDir(tmp.path()), "top", top, rmtreeworkaround, readOnly);
          }
          code = 2;
        } catch (const Failure& f) {
          code = f.kind == "EACCES" && f.path == top + "/locked/f.txt" ? 0 : 3;
        }
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(present(top + "/locked/f.txt"));
    struct stat st;
    ASSERT_EQ(::stat((top + "/locked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    ASSERT_EQ(::stat((top + "/locked/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    // Restores the folder's write bit before the next round re-creates the tree under it.
    ASSERT_EQ(::chmod((top + "/locked").c_str(), 0755), 0);
  }
}

}  // namespace
}  // namespace backup

namespace backup {
namespace {

// A chain of `depth` folders "d" below `top`, too deep for one path, with a
// file at its bottom; made and read one component at a time.
void makeChain(const std::string& top, int depth) {
  // Only a parent and a child descriptor are open at a time, and no full path is ever built: 10000
  // levels of "d/" would make a path of about 20000 bytes.
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(file, "end", 3), 3);
  ::close(file);
  ::close(fd);
}

// The depth of the chain below `top`, and whether its bottom holds the file.
std::pair<int, bool> chainDepth(const std::string& top) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  int depth = 0;
  // O_NOFOLLOW stops the count at a link named d, and the count ends at the first level with no d.
  for (int next; (next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW)) >= 0; ++depth) {
    ::close(fd);
    fd = next;
  }
  struct stat st;
  // A size of 3 matches the "end" that makeChain writes.
  const bool file = ::fstatat(fd, "f", &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size == 3;
  ::close(fd);
  return {depth, file};
}

// The open-descriptor limit lowered for the life of the guard.
class FewDescriptors {
 public:
  // Lowers only the soft limit and keeps the hard limit, so the destructor can raise the soft
  // limit back without privilege.
  explicit FewDescriptors(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit low = saved_;
    low.rlim_cur = limit;
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  struct rlimit saved_;
};

// Deeper than the call stack or the descriptor limit would allow a copy or a
// removal that spent either per level.
TEST(DeepTreeTest, ChainsOfAnyDepthAreCopiedAndRemovedWithFewDescriptors) {
  // With 64 descriptors and 10000 levels, neither the copy nor the removal may hold a descriptor
  // for each level.
  constexpr int kDepth = 10000;
  testutil::TempDir tmp;
  support::ConsoleCapture console;
  const std::string from = tmp / "F", to = tmp / "T";
  makeDirs(from);
  makeDirs(to);
  makeChain(from, kDepth);
  {
    FewDescriptors few(64);
    bool errors = false;
    // The tallies are compared as a whole; errors stays false and the copied chain must match the
    // source's depth and file.
    EXPECT_EQ(copier::copytree(from, to, errors, copier::OnFailure::stopCopy),
              (copier::CopyTallies{1, kDepth, 0}));
    EXPECT_FALSE(errors);
    EXPECT_EQ(chainDepth(to), std::make_pair(kDepth, true));
    // Both removals run under the lowered limit as well.
    rmtree(from);
    rmtree(to);
  }
  EXPECT_FALSE(present(from));
  EXPECT_FALSE(present(to));
  EXPECT_EQ(console.out, "");
}

}  // namespace
}  // namespace backup
