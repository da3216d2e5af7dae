#include "copier/arbocopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>

#include "support/console.h"
#include "support/failure.h"
#include "support/fs.h"
#include "support/platform.h"
#include "testutil.h"

namespace copier {
namespace {

using support::fs::Call;
using support::fs::Fault;
using support::fs::FaultGuard;
using testutil::makeDirs;
using testutil::makeLink;
using testutil::readFile;
using testutil::writeFile;

using Stamp = std::pair<long long, long>;

Stamp stamp(const struct timespec& t) {
  return {t.tv_sec, t.tv_nsec};
}

struct stat lstatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

void setTimes(const std::string& path, Stamp atime, Stamp mtime, bool nofollow = false) {
  const struct timespec times[2] = {{atime.first, atime.second}, {mtime.first, mtime.second}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, nofollow ? AT_SYMLINK_NOFOLLOW : 0), 0);
}

std::string linkText(const std::string& path) {
  return std::filesystem::read_symlink(path).string();
}

// Bytes that differ from offset to offset, so a misplaced chunk shows.
std::string content(size_t size) {
  std::string s(size, '\0');
  for (size_t k = 0; k < size; ++k) s[k] = static_cast<char>((k * 7 + k / 251) % 256);
  return s;
}

// Temporary items left in `folder`.
std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(support::fs::tempPrefix)) out.push_back(name);
  }
  return out;
}

// What a destination holds, for comparing before and after a copy.
struct Snapshot {
  bool present = false;
  mode_t mode = 0;   // kind and permission bits
  std::string data;  // file content or link text
  Stamp mtime;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_mode, S_ISLNK(st.st_mode) ? linkText(path) : readFile(path),
          stamp(st.st_mtim)};
}

void removeItem(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

class CopyTest : public ::testing::Test {
 public:
  void SetUp() override {
    makeDirs(tmp / "F");
    makeDirs(tmp / "T");
  }
  std::string from(const std::string& name) const { return tmp / ("F/" + name); }
  std::string to(const std::string& name) const { return tmp / ("T/" + name); }
  // The source file F/f with `data`, `mode` and the times below.
  void makeSource(const std::string& data, mode_t mode = 0640) {
    writeFile(from("f"), data);
    ASSERT_EQ(::chmod(from("f").c_str(), mode), 0);
    setTimes(from("f"), kAtime, kMtime);
  }

  static constexpr Stamp kAtime{1000, 111};
  static constexpr Stamp kMtime{2000, 999999999};
  testutil::TempDir tmp;
  support::ConsoleCapture console;
};

TEST_F(CopyTest, FileCopyCarriesContentTimesAndMode) {
  struct Row {
    const char* name;
    size_t size;
    mode_t mode;
    std::function<void(const CopyTest&)> destination;  // what T/f is before the copy
  };
  const Row rows[] = {
      {"empty file", 0, 0644, nullptr},
      {"read-only source", 5, 0444, nullptr},
      {"onto a bigger file", 3, 0640,
       [](const CopyTest& t) {
         writeFile(t.to("f"), std::string(5000, 'x'));
         ::chmod(t.to("f").c_str(), 0600);
       }},
      {"onto a symlink, never written through", 10, 0600,
       [](const CopyTest& t) {
         writeFile(t.to("victim"), "victim");
         makeLink("victim", t.to("f"));
       }},
      {"onto a dangling symlink", 10, 0600,
       [](const CopyTest& t) { makeLink("nowhere", t.to("f")); }},
      {"exactly maxfileload bytes", 1000000, 0644, nullptr},
      {"maxfileload + 1 bytes", 1000001, 0644, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    removeItem(to("f"));
    makeSource(content(row.size), row.mode);
    if (row.destination) row.destination(*this);

    EXPECT_FALSE(copyfile(from("f"), to("f")));

    const struct stat st = lstatOf(to("f"));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, row.mode);
    EXPECT_EQ(stamp(st.st_mtim), kMtime);
    EXPECT_EQ(stamp(st.st_atim), kAtime);
    EXPECT_EQ(readFile(to("f")), content(row.size));
    EXPECT_TRUE(leftovers(tmp / "T").empty());
  }
  EXPECT_EQ(readFile(to("victim")), "victim");
  EXPECT_EQ(console.out, "");
}

TEST_F(CopyTest, ChunkSizeIsTheWholeFileUpToMaxfileloadElseBlksize) {
  const std::pair<off_t, size_t> rows[] = {
      {0, 0}, {1, 1}, {1000000, 1000000}, {1000001, 512000}, {50000000, 512000}};
  for (const auto& [size, chunk] : rows) {
    SCOPED_TRACE(size);
    EXPECT_EQ(chunkSize(size), chunk);
  }
  EXPECT_EQ(chunkSize(600000, 500000), blksize);
}

TEST_F(CopyTest, KernelRefusalFallsBackToReadingAndWriting) {
  struct Row {
    const char* name;
    size_t size;
    int refusal;
    int reads;  // the copy stops at the size read at the open
    int writes;
  };
  const Row rows[] = {
      {"1,000,000 bytes: one read, one write", 1000000, ENOSYS, 1, 1},
      {"1,000,001 bytes: 512,000 and 488,001", 1000001, EXDEV, 2, 2},
      {"2,000,000 bytes: four chunks", 2000000, EINVAL, 4, 4},
      {"10 bytes", 10, EOPNOTSUPP, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    makeSource(content(row.size));
    FaultGuard faults({{Call::copyrange, "T/f", 1, row.refusal},
                       {Call::read, "F/f", -1},
                       {Call::write, "T/f", -1}});
    copyfile(from("f"), to("f"));
    EXPECT_EQ(faults.seen(0), 1);
    EXPECT_EQ(faults.seen(1), row.reads);
    EXPECT_EQ(faults.seen(2), row.writes);
    EXPECT_EQ(readFile(to("f")), content(row.size));
  }
}

// Some file systems answer the kernel copy with 0 bytes and no error; the
// copy must then be made by reading, never committed short.
TEST_F(CopyTest, KernelCopyThatMovesNothingIsMadeByReading) {
  const std::string data = content(300000);
  makeSource(data);
  FaultGuard fault({{Call::copyrange, "T/f", 1, support::fs::kMovesNothing}});
  copyfile(from("f"), to("f"));
  EXPECT_EQ(fault.hits(), 1);
  EXPECT_EQ(readFile(to("f")), data);
  EXPECT_TRUE(leftovers(tmp / "T").empty());
}

TEST_F(CopyTest, MetadataFailuresButEinvalGoToTheCaller) {
  struct Row {
    const char* name;
    Fault fault;
    bool fails;
    bool timesCarried;
    bool modeCarried;
  };
  const Row rows[] = {
      {"EINVAL on times: ignored, the rest skipped",
       {Call::utimens, "T/f", 1, EINVAL},
       false,
       false,
       false},
      {"EINVAL on the mode: ignored", {Call::chmod, "T/f", 1, EINVAL}, false, true, false},
      {"EINVAL listing attributes: ignored, the mode skipped",
       {Call::xattr, "F/f", 1, EINVAL},
       false,
       true,
       false},
      {"EPERM on times", {Call::utimens, "T/f", 1, EPERM}, true, false, false},
      {"EIO on the mode", {Call::chmod, "T/f", 1, EIO}, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Onto a file, so that the copy takes every step (a new file is made with
    // its source's bits already).
    writeFile(to("f"), "old");
    ::chmod(to("f").c_str(), support::fs::newFilePermissions());
    makeSource("data", 0755);
    FaultGuard fault({row.fault});
    if (row.fails) {
      EXPECT_THROW(copyfile(from("f"), to("f")), support::Failure);
      EXPECT_EQ(readFile(to("f")), "old");
    } else {
      copyfile(from("f"), to("f"));
      const struct stat st = lstatOf(to("f"));
      EXPECT_EQ(readFile(to("f")), "data");
      EXPECT_EQ(stamp(st.st_mtim) == kMtime, row.timesCarried);
      // Cut short, the copy has the bits a new file written in place would.
      EXPECT_EQ(st.st_mode & 07777, row.modeCarried ? 0755 : support::fs::newFilePermissions());
    }
    EXPECT_EQ(fault.hits(), 1);
    EXPECT_TRUE(leftovers(tmp / "T").empty());
  }
}

// A file copied to a name where nothing stands is written without a name
// where the file system allows it, and named in one step once whole: while
// its content and metadata are written its folder shows nothing (so a killed
// run leaves nothing either), and an item that takes the name meanwhile is
// never replaced. Bits a new file gets at its creation are not set again.
TEST_F(CopyTest, ANewFileShowsOnlyOnceWholeAndReplacesNothing) {
  const std::string data = content(3000);
  makeSource(data, 0750);
  if (!support::fs::createUnnamedFile(support::fs::openDir(tmp / "T"), to("probe"), 0600)) {
    GTEST_SKIP() << "this file system makes no unnamed files";
  }
  std::vector<std::string> shown;
  const auto look = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(tmp / "T")) {
      shown.push_back(entry.path().filename().string());
    }
  };
  {
    FaultGuard watch({{Call::copyrange, "T/f", 0, 0, look},
                      {Call::utimens, "T/f", 0, 0, look},
                      {Call::chmod, "T/f", 0, EIO}});
    copyfile(from("f"), to("f"));
    EXPECT_EQ(watch.hits(), 0) << "the bits were set again";
  }
  EXPECT_EQ(shown, std::vector<std::string>{});
  EXPECT_EQ(readFile(to("f")), data);
  const struct stat st = lstatOf(to("f"));
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(stamp(st.st_mtim), kMtime);

  // Something takes the name before the copy is named: it stays.
  removeItem(to("f"));
  FaultGuard plant({{Call::utimens, "T/f", 1, 0, [&] { writeFile(to("f"), "planted"); }}});
  EXPECT_THROW(copyfile(from("f"), to("f")), support::Failure);
  EXPECT_EQ(readFile(to("f")), "planted");
  EXPECT_TRUE(leftovers(tmp / "T").empty());
}

TEST_F(CopyTest, ExtendedAttributesAreCarriedWhereTheDestinationTakesThem) {
  makeSource("data", 0750);
  const std::string value("one\0two", 7);
  if (::setxattr(from("f").c_str(), "user.tarvex", value.data(), value.size(), 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
  }
  struct Row {
    const char* name;
    int setError;  // of setting the attribute on the copy; 0: none
    bool fails;
    bool carried;
  };
  const Row rows[] = {
      {"carried", 0, false, true},
      {"the destination cannot hold it", ENOTSUP, false, false},
      {"the user may not set it", EPERM, false, false},
      {"any other failure", EIO, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    removeItem(to("f"));
    std::vector<Fault> faults;
    if (row.setError) faults.push_back({Call::xattr, "T/f", 1, row.setError});
    FaultGuard guard(faults);
    if (row.fails) {
      EXPECT_THROW(copyfile(from("f"), to("f")), support::Failure);
      continue;
    }
    copyfile(from("f"), to("f"));
    char buf[64];
    const ssize_t n = ::getxattr(to("f").c_str(), "user.tarvex", buf, sizeof buf);
    EXPECT_EQ(n >= 0 ? std::string(buf, static_cast<size_t>(n)) : "", row.carried ? value : "");
    EXPECT_EQ(lstatOf(to("f")).st_mode & 07777, 0750u) << "the steps after the attributes ran";
  }
}

TEST_F(CopyTest, LinksAreCopiedAsLinksWithTheirExactText) {
  struct Row {
    const char* name;
    std::string text;
    std::function<void(const CopyTest&)> destination;  // what T/l is before the copy
    bool fails;
  };
  const Row rows[] = {
      {"absolute target", "/no/such/place", nullptr, false},
      {"relative target climbing to the parent", "../../up/./there//x", nullptr, false},
      {"dangling", "missing", nullptr, false},
      {"link to the source's own folder", ".", nullptr, false},
      {"onto an existing file", "a", [](const CopyTest& t) { writeFile(t.to("l"), "old"); }, false},
      {"onto an existing link", "b", [](const CopyTest& t) { makeLink("other", t.to("l")); },
       false},
      {"onto a folder", "c", [](const CopyTest& t) { writeFile(t.to("l/inside"), "kept"); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    removeItem(from("l"));
    removeItem(to("l"));
    makeLink(row.text, from("l"));
    setTimes(from("l"), kAtime, kMtime, true);
    if (row.destination) row.destination(*this);
    console.out.clear();

    if (row.fails) {
      EXPECT_THROW(copyfile(from("l"), to("l")), support::Failure);
      EXPECT_EQ(readFile(to("l/inside")), "kept");
    } else {
      EXPECT_TRUE(copyfile(from("l"), to("l")));
      const struct stat st = lstatOf(to("l"));
      ASSERT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(linkText(to("l")), row.text);
      EXPECT_EQ(stamp(st.st_mtim), kMtime);
    }
    EXPECT_EQ(console.out, "propagating symlink " + from("l") + "\n");
    EXPECT_TRUE(leftovers(tmp / "T").empty());
  }
}

TEST_F(CopyTest, CopylinkOfAnItemThatIsNoLongerALinkFailsSilently) {
  writeFile(from("l"), "now a file");
  EXPECT_THROW(copylink(from("l"), to("l")), support::Failure);
  EXPECT_EQ(console.out, "");
  EXPECT_FALSE(std::filesystem::exists(to("l")));
}

TEST_F(CopyTest, LinkTimesPerPlatform) {
  struct Row {
    const char* platform;
    int timeCalls;  // setting the copy's times
  };
  // Windows links keep the time they were made; macOS sets a link's twice.
  const Row rows[] = {{"linux", 1}, {"darwin", 2}, {"win32", 0}};
  makeLink("x", from("l"));
  setTimes(from("l"), kAtime, kMtime, true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.platform);
    support::PlatformOverride platform(row.platform);
    FaultGuard count({{Call::utimens, "T/l", -1}});
    copylink(from("l"), to("l"));
    EXPECT_EQ(count.seen(0), row.timeCalls);
    EXPECT_EQ(stamp(lstatOf(to("l")).st_mtim) == kMtime, row.timeCalls > 0);
    EXPECT_EQ(linkText(to("l")), "x");
  }
  support::PlatformOverride mac("darwin");
  makeSource("f");
  FaultGuard count({{Call::utimens, "T/f", -1}});
  copyfile(from("f"), to("f"));
  EXPECT_EQ(count.seen(0), 1) << "files take their times at once";
}

TEST_F(CopyTest, CopyinfoAloneCarriesMetadataOntoExistingItems) {
  makeSource("source", 0700);
  writeFile(to("g"), "kept content");
  copyinfo(from("f"), to("g"));
  struct stat st = lstatOf(to("g"));
  EXPECT_EQ(readFile(to("g")), "kept content");
  EXPECT_EQ(stamp(st.st_mtim), kMtime);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  makeLink("a", from("l"));
  setTimes(from("l"), kAtime, kMtime, true);
  makeLink("b", to("l"));
  copyinfo(from("l"), to("l"), ItemsAre::links);
  st = lstatOf(to("l"));
  EXPECT_EQ(stamp(st.st_mtim), kMtime);
  EXPECT_EQ(linkText(to("l")), "b");
}

TEST_F(CopyTest, WithoutCopystatTheCopyTakesTheModeOfWhatItReplaces) {
  makeSource("data", 0755);
  copyfile(from("f"), to("new"), maxfileload, Metadata::leave);
  EXPECT_EQ(lstatOf(to("new")).st_mode & 07777, support::fs::newFilePermissions());
  EXPECT_NE(stamp(lstatOf(to("new")).st_mtim), kMtime);

  writeFile(to("old"), "old");
  ::chmod(to("old").c_str(), 0604);
  copyfile(from("f"), to("old"), maxfileload, Metadata::leave);
  EXPECT_EQ(lstatOf(to("old")).st_mode & 07777, 0604u);
  EXPECT_EQ(readFile(to("old")), "data");
}

TEST_F(CopyTest, ReplacedFileKeepsItsOwner) {
  makeSource("data");
  writeFile(to("f"), "old");
  ASSERT_EQ(::chown(to("f").c_str(), 65534, 65534), 0);
  copyfile(from("f"), to("f"));
  EXPECT_EQ(lstatOf(to("f")).st_uid, 65534u);
  EXPECT_EQ(lstatOf(to("f")).st_gid, 65534u);
  copyfile(from("f"), to("new"));
  EXPECT_EQ(lstatOf(to("new")).st_uid, ::geteuid());
}

// Runs `body` in a child process with the ids of the user nobody; gives its
// exit status.
int asNobody(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A source written to while it is copied: whether its size, its
// modification time or only its change time moved, the copy is discarded and
// the destination keeps its old file; a copy written in place is left empty
// and dated at the epoch, so that the next comparison finds it differs.
TEST_F(CopyTest, SourceChangedWhileCopiedGivesNoCopy) {
  const std::string data = content(1500000);  // read in three chunks
  const auto rewriteHead = [this] {
    const int fd = ::open(from("f").c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "XYZ", 3, 0), 3);
    ::close(fd);
  };
  const auto grow = [this] {
    const int fd = ::open(from("f").c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(fd, "more", 4), 4);
    ::close(fd);
  };
  const auto shrink = [this] { ASSERT_EQ(::truncate(from("f").c_str(), 10), 0); };
  const auto timeBack = [this] { setTimes(from("f"), kAtime, kMtime); };
  struct Row {
    const char* name;
    std::vector<Fault> faults;
    bool inPlace;
  };
  const Row rows[] = {
      {"head rewritten between two reads",
       {{Call::copyrange, "T/f", 1, EXDEV}, {Call::read, "F/f", 2, 0, rewriteHead}},
       false},
      {"rewritten, its time put back: only the change time tells",
       {{Call::copyrange, "T/f", 1, EXDEV},
        {Call::read, "F/f", 2, 0, [&] { rewriteHead(), timeBack(); }}},
       false},
      {"grown before the kernel copy", {{Call::copyrange, "T/f", 1, 0, grow}}, false},
      {"cut short between two reads",
       {{Call::copyrange, "T/f", 1, EXDEV}, {Call::read, "F/f", 2, 0, shrink}},
       false},
      {"written in place, head rewritten",
       {{Call::create, "T/f", 1, EACCES},
        {Call::copyrange, "T/f", 1, EXDEV},
        {Call::read, "F/f", 2, 0, rewriteHead}},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    makeSource(data);
    writeFile(to("f"), "old content");
    const Snapshot before = snapshot(to("f"));
    FaultGuard faults(row.faults);
    try {
      copyfile(from("f"), to("f"));
      ADD_FAILURE() << "the copy went through";
    } catch (const support::Failure& f) {
      EXPECT_EQ(support::detail(f),
                "Error FROM file changed while it was copied: '" + from("f") + "'");
    }
    if (row.inPlace) {
      const struct stat st = lstatOf(to("f"));
      EXPECT_EQ(st.st_size, 0);
      EXPECT_EQ(stamp(st.st_mtim), Stamp(0, 0));
    } else {
      EXPECT_EQ(snapshot(to("f")), before);
    }
    EXPECT_TRUE(leftovers(tmp / "T").empty());
  }
}

// Holes in the source are holes in the copy, by the kernel and by reading
// alike, wherever they lie; a dense file stays dense.
TEST_F(CopyTest, HolesStayHoles) {
  constexpr off_t kMiB = 1 << 20;
  struct Row {
    const char* name;
    std::vector<std::pair<off_t, size_t>> data;  // offset and length of each piece
    off_t size;
    bool byReading;
  };
  const Row rows[] = {
      {"data at both ends, hole between", {{0, 4096}, {2 * kMiB - 4096, 4096}}, 2 * kMiB, false},
      {"hole first, data in the middle, hole at the end", {{kMiB, 8192}}, 2 * kMiB, false},
      {"the same, by reading", {{kMiB, 8192}}, 2 * kMiB, true},
      {"only a hole", {}, 2 * kMiB, true},
      {"dense", {{0, kMiB}}, kMiB, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    removeItem(from("f"));
    removeItem(to("f"));
    const int fd = ::open(from("f").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, row.size), 0);
    for (const auto& [offset, length] : row.data) {
      const std::string piece = content(length);
      ASSERT_EQ(::pwrite(fd, piece.data(), length, offset), static_cast<ssize_t>(length));
    }
    ::close(fd);
    const struct stat source = lstatOf(from("f"));
    if (row.size > kMiB && source.st_blocks * 512 >= row.size) {
      GTEST_SKIP() << "this file system keeps no holes";
    }
    std::vector<Fault> faults;
    if (row.byReading) faults.push_back({Call::copyrange, "T/f", 0, EXDEV});
    FaultGuard guard(faults);
    copyfile(from("f"), to("f"));
    const struct stat copy = lstatOf(to("f"));
    EXPECT_EQ(copy.st_size, row.size);
    EXPECT_LE(copy.st_blocks, source.st_blocks);
    EXPECT_TRUE(readFile(to("f")) == readFile(from("f")));
  }
}

// An item swapped for a named pipe just before its open is refused at once,
// never waited on: the source, and a destination about to be written in place.
TEST_F(CopyTest, ItemSwappedForAPipeBeforeItsOpenIsRefused) {
  const auto swapFor = [](const std::string& path) {
    return [path] {
      ASSERT_EQ(::unlink(path.c_str()), 0);
      testutil::makeFifo(path);
    };
  };
  struct Row {
    const char* name;
    std::vector<Fault> faults;
    std::string swapped;
    std::string kind;  // a pipe without a reader refuses a writer at once
  };
  const Row rows[] = {
      {"source",
       {{Call::open, "F/f", 1, 0, swapFor(from("f"))}},
       from("f"),
       "Error Not a regular file"},
      {"destination written in place",
       {{Call::create, "T/f", 1, EACCES}, {Call::open, "T/f", 1, 0, swapFor(to("f"))}},
       to("f"),
       "ENXIO No such device or address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    removeItem(from("f"));
    removeItem(to("f"));
    makeSource("new");
    writeFile(to("f"), "old");
    FaultGuard faults(row.faults);
    try {
      copyfile(from("f"), to("f"));
      ADD_FAILURE() << "the copy went through";
    } catch (const support::Failure& f) {
      EXPECT_EQ(support::detail(f), row.kind + ": '" + row.swapped + "'");
    }
    EXPECT_TRUE(S_ISFIFO(lstatOf(row.swapped).st_mode));
  }
}

// A source the caller stamped is opened without a status read and read once
// after its content is copied: the copy is kept only when the source is still
// the file stamped, unchanged, and then carries that status's metadata; else
// the destination stays as it was and no temporary is left.
TEST_F(CopyTest, StampedSourceIsCheckedOnceAfterItsContent) {
  namespace fs = support::fs;
  const auto rewrite = [this] {
    writeFile(from("f"), "NEW");
    setTimes(from("f"), kAtime, kMtime);  // only the change time tells
  };
  const auto replace = [this] {
    writeFile(from("g"), "new");
    setTimes(from("g"), kAtime, kMtime);
    ASSERT_EQ(::rename(from("g").c_str(), from("f").c_str()), 0);
  };
  const auto pipe = [this] {
    ASSERT_EQ(::unlink(from("f").c_str()), 0);
    testutil::makeFifo(from("f"));
  };
  struct Row {
    const char* name;
    std::function<void()> beforeOpen;
    std::string failure;  // empty: copied
  };
  const Row rows[] = {
      {"unchanged", nullptr, ""},
      {"rewritten, its time put back", rewrite, "Error FROM file changed while it was copied"},
      {"replaced by another file", replace, "Error File replaced since it was compared"},
      {"swapped for a pipe", pipe, "Error Not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    removeItem(from("f"));
    makeSource("new");
    writeFile(to("f"), "old content");
    const Snapshot before = snapshot(to("f"));
    const fs::Dir fromDir = fs::openDir(tmp / "F");
    const fs::Dir toDir = fs::openDir(tmp / "T");
    CopyKnown known{fs::Kind::file};
    known.fromStamp = fs::stampOf(fs::lstatAt(fromDir, "f", from("f")));
    fs::Status seen;
    known.fromSeen = &seen;
    std::vector<Fault> faults;
    if (row.beforeOpen) faults.push_back({Call::open, "F/f", 1, 0, row.beforeOpen});
    FaultGuard guard(faults);
    try {
      copyfile(fromDir, "f", from("f"), toDir, "f", to("f"), known);
      EXPECT_EQ(row.failure, "");
      EXPECT_EQ(readFile(to("f")), "new");
      EXPECT_EQ(stamp(lstatOf(to("f")).st_mtim), kMtime);
      EXPECT_EQ(seen.size, 3);
      EXPECT_EQ(seen.permissions, 0640u);
    } catch (const support::Failure& f) {
      EXPECT_EQ(support::detail(f), row.failure + ": '" + from("f") + "'");
      EXPECT_EQ(snapshot(to("f")), before);
    }
    EXPECT_TRUE(leftovers(tmp / "T").empty());
  }
}

// A copy in place that fails in the content leaves no file that could pass
// for a copy; one that fails only in the metadata keeps its whole content.
TEST_F(CopyTest, FailureWritingInPlaceLeavesNothingThatPassesForACopy) {
  struct Row {
    const char* name;
    Fault fault;
    bool emptied;  // else the content is whole
  };
  const Row rows[] = {
      {"write fails", {Call::write, "T/f", 1, EIO}, true},
      {"times refused", {Call::utimens, "T/f", 1, EPERM}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    makeSource("new");
    writeFile(to("f"), "old content");
    FaultGuard faults(
        {{Call::create, "T/f", 1, EACCES}, {Call::copyrange, "T/f", 0, EXDEV}, row.fault});
    EXPECT_THROW(copyfile(from("f"), to("f")), support::Failure);
    EXPECT_EQ(readFile(to("f")), row.emptied ? "" : "new");
    EXPECT_EQ(stamp(lstatOf(to("f")).st_mtim) == Stamp(0, 0), row.emptied);
  }
}

// Run as nobody, for whom permissions hold. A file is replaced whatever its
// own bits when its folder takes the temporary file; when the folder does
// not, a file that nobody may write is written in place, times included.
TEST_F(CopyTest, ReadOnlyItemsAreReplacedAndClosedFoldersWrittenInPlace) {
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(from("").c_str(), 0755), 0);
  ASSERT_EQ(::chown(to("").c_str(), 65534, 65534), 0);
  makeSource("new", 0644);
  struct Row {
    const char* name;
    mode_t folder, file;
    int outcome;  // 0 copied, 1 refused with EACCES
    bool inPlace;
  };
  const Row rows[] = {
      {"read-only file, writable folder: replaced", 0755, 0444, 0, false},
      {"writable file, closed folder: written in place", 0555, 0644, 0, true},
      {"read-only file, closed folder: refused", 0555, 0444, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(::chmod(to("").c_str(), 0755), 0);
    removeItem(to("f"));
    writeFile(to("f"), "old content");
    ASSERT_EQ(::chown(to("f").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(to("f").c_str(), row.file), 0);
    ASSERT_EQ(::chmod(to("").c_str(), row.folder), 0);
    const ino_t inode = lstatOf(to("f")).st_ino;
    const auto copy = [this] {
      try {
        copyfile(from("f"), to("f"));
        return 0;
      } catch (const support::Failure& f) {
        return f.code == EACCES ? 1 : 2;
      }
    };
    EXPECT_EQ(asNobody(copy), row.outcome);
    const struct stat st = lstatOf(to("f"));
    EXPECT_EQ(readFile(to("f")), row.outcome == 0 ? "new" : "old content");
    EXPECT_EQ(st.st_ino == inode, row.inPlace || row.outcome != 0);
    if (row.outcome == 0) {
      EXPECT_EQ(stamp(st.st_mtim), kMtime);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    EXPECT_TRUE(leftovers(tmp / "T").empty());
  }
}

// A folder that refuses the temporary file for another reason, or a
// destination that is no regular file, gets no copy in place.
TEST_F(CopyTest, OnlyARefusedTemporaryFileOverAFileLeadsToACopyInPlace) {
  makeSource("new");
  struct Row {
    const char* name;
    int refusal;
    bool link;  // T/f is a symlink, not a file
    bool inPlace;
  };
  const Row rows[] = {
      {"EPERM over a file", EPERM, false, true},
      {"EACCES over a symlink", EACCES, true, false},
      {"ENOSPC over a file", ENOSPC, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    removeItem(to("f"));
    if (row.link) {
      writeFile(to("victim"), "victim");
      makeLink("victim", to("f"));
    } else {
      writeFile(to("f"), "old content");
    }
    const Snapshot before = snapshot(to("f"));
    FaultGuard fault({{Call::create, "T/f", 1, row.refusal}});
    if (row.inPlace) {
      copyfile(from("f"), to("f"));
      EXPECT_EQ(snapshot(to("f")), snapshot(from("f")));
    } else {
      EXPECT_THROW(copyfile(from("f"), to("f")), support::Failure);
      EXPECT_EQ(snapshot(to("f")), before);
    }
  }
  EXPECT_EQ(readFile(to("victim")), "victim");
}

// Fails each file-system call of one copy in turn: whichever fails, the
// destination is left exactly as it was and no temporary item remains.
TEST_F(CopyTest, EveryFailingCallLeavesTheDestinationAsItWas) {
  struct Row {
    const char* name;
    std::function<void(const CopyTest&)> source;       // makes F/f
    std::function<void(const CopyTest&)> destination;  // makes T/f, or not
  };
  const auto file = [](const CopyTest& t) {
    writeFile(t.from("f"), content(3000));
    ::chmod(t.from("f").c_str(), 0640);
    setTimes(t.from("f"), kAtime, kMtime);
  };
  const auto link = [](const CopyTest& t) {
    makeLink("../target", t.from("f"));
    setTimes(t.from("f"), kAtime, kMtime, true);
  };
  const auto oldFile = [](const CopyTest& t) {
    writeFile(t.to("f"), "old content");
    ::chmod(t.to("f").c_str(), 0604);
    setTimes(t.to("f"), {77, 7}, {88, 8});
  };
  const auto sparse = [](const CopyTest& t) {
    writeFile(t.from("f"), "");
    ASSERT_EQ(::truncate(t.from("f").c_str(), 1 << 20), 0);
    const int fd = ::open(t.from("f").c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "data", 4, 1 << 19), 4);
    ::close(fd);
    setTimes(t.from("f"), kAtime, kMtime);
  };
  const Row rows[] = {
      {"file to a new name", file, nullptr},
      {"file over a file", file, oldFile},
      {"file with holes over a file", sparse, oldFile},
      {"file over a link", file, [](const CopyTest& t) { makeLink("elsewhere", t.to("f")); }},
      {"link over a file", link, oldFile},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    removeItem(from("f"));
    row.source(*this);
    const auto reset = [&] {
      removeItem(to("f"));
      if (row.destination) row.destination(*this);
      return snapshot(to("f"));
    };

    reset();
    int calls = 0;
    {
      FaultGuard count({{Call::any, "", -1}});
      copyfile(from("f"), to("f"));
      calls = count.seen(0);
    }
    EXPECT_EQ(snapshot(to("f")), snapshot(from("f"))) << "a clean copy is complete";
    ASSERT_GT(calls, 5);

    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE("failing call " + std::to_string(nth) + " of " + std::to_string(calls));
      const Snapshot before = reset();
      FaultGuard fault({{Call::any, "", nth, EIO}});
      EXPECT_THROW(copyfile(from("f"), to("f")), support::Failure);
      EXPECT_EQ(fault.hits(), 1);
      EXPECT_EQ(snapshot(to("f")), before);
      EXPECT_EQ(leftovers(tmp / "T"), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace copier
