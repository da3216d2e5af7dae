// End-to-end runs of tarvex.exe and arbocheck.exe on Windows (under Wine in
// the build): trees made through the Windows API only (std::filesystem on
// Windows), never with links from another system, and the programs started
// the way the launcher and tarvex start theirs.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

namespace stdfs = std::filesystem;

// A fresh folder for one test, removed afterwards.
class Tree {
 public:
  Tree() {
    static int count = 0;
    // Behind the long-path prefix, so that the test's own calls reach any
    // depth too.
    path_ = L"\\\\?\\" + (stdfs::temp_directory_path() /
                          (L"tarvex-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                           std::to_wstring(++count)))
                             .lexically_normal()
                             .wstring();
    // Clears anything left in this folder by an earlier process with the same id.
    stdfs::remove_all(path_);
    stdfs::create_directories(path_);
  }
  // Adds owner write to every entry first, because tests leave read-only files that remove_all
  // would fail on under Windows. Using error_code overloads keeps the destructor from throwing.
  ~Tree() {
    std::error_code ec;
    for (const auto& e : stdfs::recursive_directory_iterator(path_, ec)) {
      stdfs::permissions(e.path(), stdfs::perms::owner_write, stdfs::perm_options::add, ec);
    }
    stdfs::remove_all(path_, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  // Takes UTF-8 text, so non-ASCII names do not depend on the narrow code page.
  stdfs::path operator/(const std::u8string& relative) const { return path_ / relative; }
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

// A path as a user gives it: without the long-path prefix.
std::string text(const stdfs::path& p) {
  std::u8string u = p.u8string();
  if (u.starts_with(u8"\\\\?\\")) u.erase(0, 4);
  return std::string(u.begin(), u.end());
}

// Backdates the file by `secondsAgo` so the test decides which copy is newer. TO files given 1000
// seconds are older than FROM files at the default of 100.
void write(const stdfs::path& p, const std::string& content, int secondsAgo = 100) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  stdfs::last_write_time(p, stdfs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `status` stays -1 when the child never started. hasPrefix tests only the start of each line
// (rfind at position 0).
struct Outcome {
  int status = -1;
  std::vector<std::string> lines;
  bool has(const std::string& line) const {
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  bool hasPrefix(const std::string& prefix) const {
    for (const std::string& l : lines) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::string all() const {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
};

// The program becomes argv[0]. Error output is joined to normal output, and lines are read until
// the child's output ends before its exit status is waited for. Trailing CR and LF are stripped so
// lines compare the same as on other systems.
Outcome run(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  support::Child child =
      support::startChild(args, {.errors = support::ChildErrors::joined, .noWindow = true});
  Outcome r;
  if (!child.running()) return r;
  while (std::optional<std::string> line = child.readLine()) {
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    r.lines.push_back(*line);
  }
  r.status = child.wait();
  return r;
}

// A program built beside this test program.
std::string besideTests(const std::wstring& name) {
  // 32768 wide characters is the longest Windows path. The count GetModuleFileNameW returns trims
  // the buffer to the real name.
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return text(stdfs::path(self).parent_path() / name);
}

Outcome tarvex(std::vector<std::string> args) {
  return run(besideTests(L"tarvex.exe"), std::move(args));
}

// Every item below `root`, relative, with its content ("/" for a folder).
std::vector<std::pair<std::string, std::string>> listing(const stdfs::path& root) {
  // The relative name is what follows the root text and one separator; std::min keeps substr from
  // going past the end. Anything beginning with "__bkp__" is skipped, so TO's backups do not count
  // against FROM. Sorting makes two trees compare regardless of walk order.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    const std::string whole = text(e.path()), top = text(root);
    const std::string rel = whole.substr(std::min(whole.size(), top.size() + 1));
    if (rel.starts_with("__bkp__")) continue;
    out.emplace_back(rel, e.is_directory() ? "/" : read(e.path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WindowsRun, MirrorsNamesBeyondAsciiAndTheBasicPlaneAndLongPaths) {
  Tree t;
  const stdfs::path from = t / u8"FROM", to = t / u8"TO";
  write(from / u8"café" / u8"naïve.txt", "accents");
  write(from / u8"emoji 😀" / u8"𝄞 clef.txt", "beyond the basic plane");
  write(from / u8"plain.txt", "new");
  write(to / u8"plain.txt", "old", 1000);
  write(to / u8"gone.txt", "to be removed");
  // A path far beyond 260 characters: a copy reaches it name by name.
  stdfs::path deep = from;
  // Twelve levels of 31-character names ending 'a' to 'l' put deep.txt well past 260 characters.
  for (int k = 0; k < 12; ++k) deep /= std::u8string(30, u8'd') + std::u8string(1, u8'a' + k);
  write(deep / u8"deep.txt", "deep");
  stdfs::create_directories(to);

  const Outcome r = tarvex({text(from), text(to), "-auto"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(listing(from), listing(to)) << r.all();
  EXPECT_TRUE(r.hasPrefix("replaced same file, using FROM ")) << r.all();
  EXPECT_TRUE(r.hasPrefix("removed old TO file, ")) << r.all();
  // Names beyond ASCII are shown escaped, in quotes: the output is ASCII.
  for (const std::string& line : r.lines) {
    for (const char c : line) ASSERT_LT(static_cast<unsigned char>(c), 128) << line;
  }

  // A second run finds nothing to change.
  const Outcome again = tarvex({text(from), text(to), "-auto"});
  EXPECT_EQ(again.status, 0);
  for (const char* change : {"replaced", "copied", "removed"}) {
    EXPECT_FALSE(again.hasPrefix(change)) << again.all();
  }
  const Outcome check = run(besideTests(L"arbocheck.exe"), {text(from), text(to)});
  EXPECT_EQ(check.status, 0) << check.all();
}

TEST(WindowsRun, BacksUpAndRestoresWithTheLogWrittenInWindowsForm) {
  Tree t;
  const stdfs::path from = t / u8"FROM", to = t / u8"TO";
  write(from / u8"sub" / u8"new.txt", "added");
  write(from / u8"keep.txt", "changed");
  write(to / u8"keep.txt", "original", 1000);
  write(to / u8"extra.txt", "deleted by the run");
  const auto before = listing(to);

  const Outcome r = tarvex({text(from), text(to), "-auto", "-backup"});
  ASSERT_EQ(r.status, 0) << r.all();
  ASSERT_EQ(listing(from), listing(to));
  stdfs::path runFolder;
  // Takes the last entry under __bkp__; this run makes only one.
  for (const auto& e : stdfs::directory_iterator(to / u8"__bkp__")) runFolder = e.path();
  ASSERT_FALSE(runFolder.empty());
  // The backup log lists the new folder "sub" with a CRLF ending.
  EXPECT_EQ(read(runFolder / u8"__added__.txt"), "sub\r\n");

  const Outcome back = tarvex({text(runFolder), text(to), "-auto", "-restore"});
  EXPECT_EQ(back.status, 0) << back.all();
  EXPECT_EQ(listing(to), before) << back.all();
}

// The log names "notes:old.txt". A colon is not allowed in Windows names, and the test expects the
// name mangled to "notes_old.txt" and that file removed.
TEST(WindowsRun, ALoggedNameThatWindowsForbidsIsMangledAndRemoved) {
  Tree t;
  const stdfs::path from = t / u8"FROM", to = t / u8"TO";
  stdfs::create_directories(from);
  std::ofstream(from / u8"__added__.txt", std::ios::binary) << "notes:old.txt\n";
  write(to / u8"notes_old.txt", "copied here from another system");

  const Outcome r = tarvex({text(from), text(to), "-auto", "-restore"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_FALSE(stdfs::exists(to / u8"notes_old.txt")) << r.all();
  EXPECT_TRUE(r.hasPrefix("....--Name mangled: ")) << r.all();
  EXPECT_TRUE(r.has("....removed 1/0 files/dirs listed in __added__.txt")) << r.all();
}

// Report.TXT and report.txt are one file on Windows. The test expects a replacement rather than a
// removal and a copy, with TO's spelling kept for the file and the folder.
TEST(WindowsRun, ANameThatDiffersOnlyInCaseIsReplacedUnderTheSpellingOfTo) {
  Tree t;
  const stdfs::path from = t / u8"FROM", to = t / u8"TO";
  write(from / u8"Report.TXT", "new text");
  write(from / u8"Photos" / u8"a.jpg", "a");
  write(to / u8"report.txt", "old", 1000);
  write(to / u8"photos" / u8"a.jpg", "a");

  const Outcome r = tarvex({text(from), text(to), "-auto"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_TRUE(r.hasPrefix("replaced same file, using FROM ")) << r.all();
  EXPECT_FALSE(r.hasPrefix("removed old TO")) << r.all();
  EXPECT_FALSE(r.hasPrefix("copied new FROM")) << r.all();
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(to)) names.push_back(text(e.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"photos", "report.txt"}));
  EXPECT_EQ(read(to / u8"report.txt"), "new text");
}

TEST(WindowsRun, AReadOnlyFileIsCopiedReadOnly) {
  Tree t;
  const stdfs::path from = t / u8"FROM", to = t / u8"TO";
  write(from / u8"fixed.txt", "read only");
  // Removes all three write bits; on Windows this shows as FILE_ATTRIBUTE_READONLY.
  stdfs::permissions(
      from / u8"fixed.txt",
      stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
      stdfs::perm_options::remove);
  stdfs::create_directories(to);

  const Outcome r = tarvex({text(from), text(to), "-auto"});
  EXPECT_EQ(r.status, 0) << r.all();
  const DWORD attributes = GetFileAttributesW((to / u8"fixed.txt").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(read(to / u8"fixed.txt"), "read only");
}

// A program folder of the test's own: tarvex.exe, and the settings beside it
// with MAXBACKUPS set to `maxbackups`.
std::string tarvexKeeping(const Tree& t, int maxbackups) {
  const stdfs::path folder = t / u8"program";
  stdfs::create_directories(folder);
  const stdfs::path built = stdfs::path(besideTests(L"tarvex.exe")).parent_path();
  stdfs::copy_file(built / L"tarvex.exe", folder / L"tarvex.exe");
  std::string settings = read(built / L"tarvex_configs");
  const size_t at = settings.find("\nMAXBACKUPS = ");
  EXPECT_NE(at, std::string::npos);
  // `at` is the newline before the setting, so the line starts at at+1 and its length runs up to
  // the next newline.
  settings.replace(at + 1, settings.find('\n', at + 1) - at - 1,
                   "MAXBACKUPS = " + std::to_string(maxbackups));
  std::ofstream(folder / L"tarvex_configs", std::ios::binary) << settings;
  return text(folder / L"tarvex.exe");
}

std::vector<stdfs::path> runFolders(const stdfs::path& to) {
  std::vector<stdfs::path> out;
  for (const auto& e : stdfs::directory_iterator(to / u8"__bkp__")) out.push_back(e.path());
  return out;
}

// With MAXBACKUPS 1, the second run must prune the first run's folder, which holds the read-only
// copy of "first".
TEST(WindowsRun, ThePruneRemovesARunFolderThatHoldsAReadOnlyFile) {
  // A read-only TO file is saved with its attribute; Windows refuses to
  // delete such a file, so the prune clears the attribute of what it saved.
  Tree t;
  const stdfs::path from = t / u8"FROM", to = t / u8"TO";
  const std::string program = tarvexKeeping(t, 1);
  write(from / u8"fixed.txt", "second");
  write(to / u8"fixed.txt", "first", 1000);
  stdfs::permissions(to / u8"fixed.txt", stdfs::perms::owner_write, stdfs::perm_options::remove);

  const Outcome first = run(program, {text(from), text(to), "-auto", "-backup"});
  ASSERT_EQ(first.status, 0) << first.all();
  const std::vector<stdfs::path> saved = runFolders(to);
  ASSERT_EQ(saved.size(), 1u) << first.all();
  const DWORD attributes = GetFileAttributesW((saved[0] / u8"fixed.txt").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << first.all();
  ASSERT_TRUE(attributes & FILE_ATTRIBUTE_READONLY) << first.all();

  // Ten seconds rather than the default 100, so this FROM file is newer than the one from the
  // first run.
  write(from / u8"fixed.txt", "third", 10);
  const Outcome second = run(program, {text(from), text(to), "-auto", "-backup"});
  EXPECT_EQ(second.status, 0) << second.all();
  EXPECT_FALSE(second.hasPrefix("....this prunee failed")) << second.all();
  EXPECT_TRUE(second.has("....pruning " + text(saved[0]))) << second.all();
  // The folder of the first run gone, the second's holds what it saved.
  const std::vector<stdfs::path> now = runFolders(to);
  ASSERT_EQ(now.size(), 1u) << second.all();
  EXPECT_EQ(read(now[0] / u8"fixed.txt"), "second");
  EXPECT_EQ(read(to / u8"fixed.txt"), "third");
}

// With -verify, tarvex starts arbocheck, which must receive both folders as single arguments
// despite `&`, `%` and `^`.
TEST(WindowsRun, TheCheckerGetsEachFolderWhole) {
  // Folder names that a command shell would split at & or expand.
  Tree t;
  const stdfs::path from = t / u8"a&b %PATH% x", to = t / u8"to ^ & c";
  write(from / u8"f.txt", "content");
  stdfs::create_directories(to);
  const Outcome r = tarvex({text(from), text(to), "-auto", "-verify"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_TRUE(r.hasPrefix("arbocheck: same; compared files: 1, folders: 1,")) << r.all();
  EXPECT_EQ(read(to / u8"f.txt"), "content");
}

}  // namespace
