#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "support/failure.h"
#include "support/fs.h"
#include "support/installdir.h"
#include "support/namestore.h"
#include "support/textform.h"
#include "testutil.h"

namespace support {
namespace {

TEST(QuotedFormTest, Table) {
  struct Row {
    const char* text;
    const char* quoted;
    const char* escaped;
  };
  const Row rows[] = {
      {"plain", "'plain'", "'plain'"},
      {"it's", "\"it's\"", "\"it's\""},
      {"both ' and \"", "'both \\' and \"'", "'both \\' and \"'"},
      {"C:\\dir", "'C:\\\\dir'", "'C:\\\\dir'"},
      {"tab\there\nnl\rcr", "'tab\\there\\nnl\\rcr'", "'tab\\there\\nnl\\rcr'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'", "'caf\\xe9'"},
      {"\x01\x7f", "'\\x01\\x7f'", "'\\x01\\x7f'"},
      {"nbsp\xc2\xa0", "'nbsp\\xa0'", "'nbsp\\xa0'"},
      {"zw\xe2\x80\x8bj", "'zw\\u200bj'", "'zw\\u200bj'"},
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'", "'\\U0001f600'"},
      {"pua\xee\x80\x80", "'pua\\ue000'", "'pua\\ue000'"},
      {"bad\xff", "'bad\\udcff'", "'bad\\udcff'"},
      {"", "''", "''"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.quoted);
    EXPECT_EQ(quotedForm(row.text), row.quoted);
    EXPECT_EQ(escapedForm(row.text), row.escaped);
    const size_t width = charCount(row.quoted);
    EXPECT_EQ(quotedWidth(row.text), width);
    // A limit stops the count only once the width is known to pass it.
    for (size_t limit = 0; limit <= width + 1; ++limit) {
      EXPECT_EQ(quotedWidth(row.text, limit) > limit, width > limit) << limit;
    }
  }
}

TEST(ShownPathTest, QuotesOnlyNamesThatCouldForgeALine) {
  const std::pair<const char*, const char*> rows[] = {
      {"/t/plain name", "/t/plain name"},
      {"/t/caf\xc3\xa9 \xf0\x9f\x98\x80", "/t/caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"/t/bad\xff", "/t/bad\xff"},  // not text, but no line break or escape either
      {"/t/x\n**Error fake", "'/t/x\\n**Error fake'"},
      {"/t/cr\r", "'/t/cr\\r'"},
      {"/t/\x1b[31mred", "'/t/\\x1b[31mred'"},
      {"/t/del\x7f", "'/t/del\\x7f'"},
      {"/t/c1\xc2\x9b", "'/t/c1\\x9b'"},
      {"/t/ls\xe2\x80\xa8", "'/t/ls\\u2028'"},
      {"/t/it's\n", "\"/t/it's\\n\""},
  };
  for (const auto& [path, shown] : rows) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(shownPath(path), shown);
  }
}

TEST(TextFormTest, CountsCharactersNotBytes) {
  EXPECT_EQ(charCount("caf\xc3\xa9"), 4u);
  EXPECT_EQ(charCount("a\xff\xfe"), 3u);
  EXPECT_TRUE(isValidUtf8("caf\xc3\xa9"));
  EXPECT_FALSE(isValidUtf8("caf\xc3"));
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));  // an encoded surrogate
  EXPECT_FALSE(isValidUtf8("\xc0\xaf"));      // an overlong slash
}

// Every length around the eight-byte steps, with one high byte at every place.
TEST(TextFormTest, AsciiTestSeesAHighByteAnywhere) {
  for (size_t length = 0; length <= 25; ++length) {
    const std::string plain(length, 'a');
    EXPECT_TRUE(isascii(plain)) << length;
    for (size_t at = 0; at < length; ++at) {
      std::string text = plain;
      text[at] = '\xc3';
      EXPECT_FALSE(isascii(text)) << length << " " << at;
    }
  }
}

TEST(FailureTest, DetailNamesKindMessageAndPath) {
  try {
    throwOsError("openat", "/a/it's", ENOENT);
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind, "ENOENT");
    EXPECT_EQ(detail(f), "ENOENT No such file or directory: \"/a/it's\"");
    EXPECT_EQ(f.op, "openat");
  }
}

TEST(InstallDirTest, FolderOfTheInvocationPath) {
  testutil::TempDir tmp;
  testutil::writeFile(tmp / "bin/tarvex", "");
  ::chmod((tmp / "bin/tarvex").c_str(), 0755);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  struct Row {
    std::string argv0;
    std::string dir;
  };
  const std::vector<Row> rows = {
      {tmp / "bin/tarvex", tmp / "bin"},
      {"./tarvex", std::string(cwd)},
      {"sub/../bin//tarvex", std::string(cwd) + "/bin"},
      {"/tarvex", "/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argv0);
    startupSetup(row.argv0.c_str());
    EXPECT_EQ(fetchMyInstallDir(), row.dir);
  }
  // A bare name is looked up in PATH.
  const char* saved = ::getenv("PATH");
  const std::string savedPath = saved ? saved : "";
  ::setenv("PATH", (tmp / "nothing:" + tmp / "bin").c_str(), 1);
  startupSetup("tarvex");
  EXPECT_EQ(fetchMyInstallDir(), tmp / "bin");
  testutil::writeFile(tmp / "bin/tarvex_configs", "");
  EXPECT_EQ(settingsFilePath(), tmp / "bin/tarvex_configs");
  ::setenv("PATH", savedPath.c_str(), 1);
}

// A program started through a symlink (its link in <prefix>/bin) has its
// install folder where its real file is, when the settings file is there and
// not beside the link; settings beside the link keep the link's folder.
TEST(InstallDirTest, ALinkToTheProgramLeadsToTheFolderOfItsRealFile) {
  testutil::TempDir tmp;
  const std::optional<std::string> real = fs::realPath("/proc/self/exe");
  ASSERT_TRUE(real);
  const std::string own = real->substr(0, real->rfind('/'));
  ASSERT_TRUE(testutil::present(own + "/tarvex_configs")) << "the tests run beside the settings";
  testutil::makeDirs(tmp / "bin");
  testutil::makeLink(*real, tmp / "bin/tarvex");
  testutil::writeFile(tmp / "plain/tarvex", "");
  const char* saved = ::getenv("PATH");
  const std::string savedPath = saved ? saved : "";
  ::setenv("PATH", (tmp / "bin").c_str(), 1);
  struct Row {
    std::string argv0;
    std::string dir;
  };
  const Row rows[] = {
      {tmp / "bin/tarvex", own},
      {"tarvex", own},                        // found through PATH
      {tmp / "plain/tarvex", tmp / "plain"},  // no link: where it was started
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argv0);
    startupSetup(row.argv0.c_str());
    EXPECT_EQ(fetchMyInstallDir(), row.dir);
    EXPECT_EQ(settingsFilePath(), row.dir + "/tarvex_configs");
  }
  testutil::writeFile(tmp / "bin/tarvex_configs", "");
  startupSetup("tarvex");
  EXPECT_EQ(fetchMyInstallDir(), tmp / "bin");
  ::setenv("PATH", savedPath.c_str(), 1);
}

// A folder whose entries take several reads: the names listed as views of
// a store's bytes are the ones listed as strings, in the same order.
TEST(ListNamesTest, ViewsOfTheStoreMatchTheStringListingAcrossReads) {
  testutil::TempDir tmp;
  std::vector<std::string> made;
  for (int k = 0; k < 3000; ++k) {
    made.push_back("a rather long file name, number " + std::to_string(k) + ".txt");
    testutil::writeFile(tmp / made.back(), "");
  }
  fs::Dir dir = fs::openDir(tmp.path());
  std::vector<std::string> strings;
  fs::listNames(dir, strings);
  fs::Dir again = fs::openDir(tmp.path());
  NameStore store;
  NameViews views{StoreAllocator<std::string_view>(&store)};
  store.add("before");
  EXPECT_TRUE(fs::listNames(again, views, store));
  ASSERT_EQ(views.size(), strings.size());
  EXPECT_TRUE(std::equal(views.begin(), views.end(), strings.begin()));
  std::sort(strings.begin(), strings.end());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(strings, made);
  // One name outside ASCII, among many: the listing says so.
  testutil::writeFile(tmp / "caf\xc3\xa9.txt", "");
  fs::Dir third = fs::openDir(tmp.path());
  views.clear();
  EXPECT_FALSE(fs::listNames(third, views, store));
  EXPECT_EQ(views.size(), made.size() + 1);
}

// True when the first extent of the file at `path` is shared with another
// file (a reflink).
bool firstExtentShared(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // The query, and room for one extent after it.
  alignas(struct fiemap) char room[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
  auto* map = reinterpret_cast<struct fiemap*>(room);
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = 1;
  const bool ok = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1;
  ::close(fd);
  return ok && (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
}

// Clones the file `name` of `folder` into a temporary beside it; gives
// whether the file system cloned it, and leaves the temporary as "copy".
bool cloneBeside(const std::string& folder, const std::string& name) {
  const fs::Dir dir = fs::openDir(folder);
  const fs::Fd from = fs::openFileAt(dir, name);
  fs::TempFile copy = fs::createTempFile(dir, folder + "/copy");
  const bool cloned = fs::cloneFile(from, copy.fd, folder + "/copy");
  fs::closeFd(copy.fd, folder + "/copy");
  copy.item.commit("copy", folder + "/copy");
  return cloned;
}

// A file system with reflinks clones a whole file in one call, holes and
// all, sharing its blocks; one without says so and changes nothing, so that
// the copy can go on by other means; any other failure is one.
TEST(CloneFileTest, ClonesWhereTheFileSystemCanAndSaysWhereItCannot) {
  testutil::TempDir tmp;
  std::string data(1 << 20, 'x');
  for (size_t k = 0; k < data.size(); k += 4096) data[k] = static_cast<char>('a' + k % 26);
  testutil::writeFile(tmp / "plain/f", data);
  EXPECT_FALSE(cloneBeside(tmp / "plain", "f"));
  EXPECT_EQ(testutil::readFile(tmp / "plain/copy"), "");
  {
    fs::FaultGuard fault({{fs::Call::clone, "plain/copy", 1, EIO}});
    EXPECT_THROW(cloneBeside(tmp / "plain", "f"), Failure);
  }
  const testutil::ReflinkMount mount(tmp / "btrfs");
  if (!mount.mounted()) GTEST_SKIP() << mount.why();
  testutil::writeFile(tmp / "btrfs/f", data);
  // A hole of 4 MiB between two pieces of data.
  const int fd = ::open((tmp / "btrfs/f").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "end", 3, 5 << 20), 3);
  ::close(fd);
  ::sync();
  ASSERT_TRUE(cloneBeside(tmp / "btrfs", "f"));
  EXPECT_EQ(testutil::readFile(tmp / "btrfs/copy"), testutil::readFile(tmp / "btrfs/f"));
  EXPECT_TRUE(firstExtentShared(tmp / "btrfs/copy"));
  struct stat from {
  }, copy{};
  ASSERT_EQ(::stat((tmp / "btrfs/f").c_str(), &from), 0);
  ASSERT_EQ(::stat((tmp / "btrfs/copy").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_size, from.st_size);
  EXPECT_LT(copy.st_blocks * 512, copy.st_size);  // the hole stays a hole
}

// Requests of every size and alignment, across blocks and after a reset:
// each is aligned, none overlaps another (every byte written keeps its value),
// and arrays that grow keep their items.
TEST(NameStoreTest, RoomIsAlignedAndNeverShared) {
  NameStore store;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::pair<char*, size_t>> given;
    for (size_t k = 0; k < 600; ++k) {
      const size_t bytes = (k * 37) % 700 + (k % 50 == 0 ? 9000 : 0);
      const size_t align = size_t{1} << (k % 4);
      char* room = store.allocate(bytes, align);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(room) % align, 0u);
      std::memset(room, static_cast<int>(k & 0xff), bytes);
      given.emplace_back(room, bytes);
    }
    for (size_t k = 0; k < given.size(); ++k) {
      const auto [room, bytes] = given[k];
      EXPECT_EQ(std::count(room, room + bytes, static_cast<char>(k & 0xff)),
                static_cast<std::ptrdiff_t>(bytes))
          << "request " << k;
    }
    StoreVector<double> grown{StoreAllocator<double>(&store)};
    for (int k = 0; k < 5000; ++k) grown.push_back(k);
    EXPECT_EQ(grown[4999], 4999.0);
    const StoreVector<double> copy = grown;  // a copy outlives the store: on the heap
    EXPECT_EQ(copy.get_allocator().store, nullptr);
    EXPECT_EQ(copy[4999], 4999.0);
    EXPECT_EQ(store.add("kept"), "kept");
    grown = StoreVector<double>();
    store.reset();
  }
}

}  // namespace
}  // namespace support
