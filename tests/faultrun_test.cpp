// Whole runs under failure: every file-system call of a `-auto -backup` run,
// and of the restore run that rolls it back, is failed in turn, and larger
// runs are killed at many points. Whatever happens, FROM is untouched, every
// TO file holds its old or its new content, a failure is told by an "**Error"
// line and the summary's notice, a restore gives TO back as it was, and a
// clean rerun makes TO equal FROM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "arbocheck/arbocheck.h"
#include "backup/bkpstore.h"
#include "copier/arbocopy.h"
#include "engine/driver.h"
#include "runclock.h"
#include "support/console.h"
#include "support/fs.h"
#include "testutil.h"

namespace {

using support::fs::Call;
using support::fs::FaultGuard;
using testutil::makeDirs;
using testutil::makeLink;
using testutil::setMtime;
using testutil::writeFile;

const std::string kNotice = "**There are error messages in the log file above: see \"**Error\"";

// --- Trees as they stand ---------------------------------------------------------

struct Item {
  char kind = '?';   // f file, l link, d folder, o other
  std::string data;  // a file's bytes or a link's text
  mode_t mode = 0;
  long long mtime = 0;  // nanoseconds; folders' times are left out of `same`
  bool operator==(const Item&) const = default;
};

using Tree = std::map<std::string, Item>;

void walk(const std::string& root, const std::string& rel, Tree& tree, bool skipBkp) {
  for (const auto& entry :
       std::filesystem::directory_iterator(rel.empty() ? root : root + "/" + rel)) {
    const std::string name = entry.path().filename().string();
    if (rel.empty() && skipBkp && name == "__bkp__") continue;
    const std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    EXPECT_EQ(::lstat((root + "/" + path).c_str(), &st), 0) << path;
    Item item;
    item.mode = st.st_mode & 07777;
    item.mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      item.kind = 'f';
      item.data = testutil::readFile(root + "/" + path);
    } else if (S_ISLNK(st.st_mode)) {
      item.kind = 'l';
      item.data = std::filesystem::read_symlink(root + "/" + path).string();
    } else if (S_ISDIR(st.st_mode)) {
      item.kind = 'd';
      walk(root, path, tree, false);
    } else {
      item.kind = 'o';
    }
    tree[path] = item;
  }
}

// Every item below `root` with its kind, bytes, permission bits and time.
Tree snapshot(const std::string& root, bool skipBkp = true) {
  Tree tree;
  walk(root, "", tree, skipBkp);
  return tree;
}

// The same without folder times, which every change inside a folder moves.
Tree content(Tree tree) {
  for (auto& [path, item] : tree) {
    if (item.kind == 'd') item.mtime = 0;
  }
  return tree;
}

// Paths whose items differ between two trees, for messages.
std::string differences(const Tree& a, const Tree& b) {
  std::string out;
  for (const auto& [path, item] : a) {
    const auto it = b.find(path);
    if (it == b.end())
      out += " -" + path;
    else if (!(it->second == item))
      out += " ~" + path;
  }
  for (const auto& [path, item] : b) {
    if (!a.count(path)) out += " +" + path;
  }
  return out;
}

// The items of the scenario's top that TO still holds otherwise than FROM.
std::set<std::string> unhandledItems(const Tree& to, const Tree& from) {
  std::set<std::string> items;
  const auto top = [](const std::string& path) { return path.substr(0, path.find('/')); };
  for (const auto& [path, item] : to) {
    const auto it = from.find(path);
    if (it == from.end() || !(it->second == item)) items.insert(top(path));
  }
  for (const auto& [path, item] : from) {
    if (!to.count(path)) items.insert(top(path));
  }
  return items;
}

// The copier's temporary, by the copier's own rule.
bool isTemporary(const std::string& path) {
  const size_t slash = path.rfind('/');
  return support::fs::isTempName(path.substr(slash == std::string::npos ? 0 : slash + 1));
}

// A copy killed part-way leaves its temporary beside its destination, in TO
// or in the run folder. Such a temporary is never copied, and a resolving run
// removes those it meets in TO; a restore meets only the folders its run
// folder holds, so one elsewhere in TO may stay until the rerun, which must
// leave none (expectRerunMendsTo compares every name).
constexpr bool kKilledCopiesLeaveNoTemporary = false;

Tree withoutTemporaries(Tree tree) {
  std::erase_if(tree, [](const auto& entry) { return isTemporary(entry.first); });
  return tree;
}

// The files of `now` that hold neither their `before` nor their `after`
// bytes (a mix, or bytes from elsewhere); temporaries are listed apart.
std::string mixedFiles(const Tree& now, const Tree& before, const Tree& after,
                       std::vector<std::string>& temporaries) {
  std::string out;
  for (const auto& [path, item] : now) {
    if (item.kind != 'f') continue;
    if (isTemporary(path)) {
      temporaries.push_back(path);
      continue;
    }
    const auto holds = [&](const Tree& t) {
      const auto it = t.find(path);
      return it != t.end() && it->second.kind == 'f' && it->second.data == item.data;
    };
    if (!holds(before) && !holds(after)) out += " " + path;
  }
  return out;
}

// --- The scenario -----------------------------------------------------------------

// Every kind of change in folder `at` of FROM and TO: same-named files and
// links that differ, items only TO has and only FROM has (files, folders,
// links), and each pair of mixed kinds.
void scenario(const std::string& from, const std::string& to, const std::string& at) {
  const auto f = [&](const std::string& rel) { return from + "/" + at + rel; };
  const auto t = [&](const std::string& rel) { return to + "/" + at + rel; };
  makeDirs(f(""));
  makeDirs(t(""));
  writeFile(f("same.txt"), std::string(3000, 'N'));
  writeFile(t("same.txt"), std::string(2000, 'o'));
  makeLink("new-target", f("samelink"));
  makeLink("old-target", t("samelink"));
  writeFile(f("both/inner.txt"), "new inner");
  writeFile(t("both/inner.txt"), "old inner, longer");
  writeFile(f("fromonly.txt"), "from only");
  writeFile(f("fromdir/a.txt"), "a");
  writeFile(f("fromdir/sub/b.txt"), std::string(70000, 'b'));
  makeLink("a.txt", f("fromdir/link"));
  writeFile(t("toonly.txt"), "to only");
  writeFile(t("todir/c.txt"), "c");
  writeFile(t("todir/sub/d.txt"), "d");
  makeLink("nowhere", t("tolink"));
  writeFile(f("dir_file/x.txt"), "x");
  writeFile(t("dir_file"), "was a file");
  writeFile(f("file_dir"), "now a file");
  writeFile(t("file_dir/y.txt"), "y");
  makeLink("same.txt", f("link_file"));
  writeFile(t("link_file"), "was a file");
  writeFile(f("file_link"), "now a file");
  makeLink("same.txt", t("file_link"));
  makeLink("both", f("link_dir"));
  writeFile(t("link_dir/z.txt"), "z");
  writeFile(f("dir_link/w.txt"), "w");
  makeLink("both", t("dir_link"));
}

// Gives every item below `root` a fixed time, folders after their items, so
// that trees built again are the same to the nanosecond; FROM's files are
// newer than TO's.
void fixTimes(const std::string& root, time_t sec) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    paths.push_back(entry.path().string());
  }
  std::sort(paths.rbegin(), paths.rend());  // a folder's items sort after it
  for (const std::string& path : paths) setMtime(path, sec, 0, true);
}

struct Outcome {
  int status = -1;
  std::string out;
};

std::vector<std::string> errorLines(const std::string& out) {
  std::vector<std::string> found;
  for (const std::string& line : testutil::lines(out)) {
    std::string_view rest = line;
    while (rest.starts_with('.')) rest.remove_prefix(1);
    if (rest.starts_with("**Error")) found.push_back(line);
  }
  return found;
}

bool hasNotice(const std::string& out) {
  const std::vector<std::string> all = testutil::lines(out);
  return std::find(all.begin(), all.end(), kNotice) != all.end();
}

class FaultRunTest : public ::testing::Test {
 protected:
  // A fresh FROM and TO holding the scenario in each folder of `at`.
  void build(const std::vector<std::string>& at) {
    std::filesystem::remove_all(from);
    std::filesystem::remove_all(to);
    for (const std::string& folder : at) scenario(from, to, folder);
    fixTimes(from, 2000000000);
    fixTimes(to, 1000000000);
  }

  // tarvex in this process; its run-wide state is its own, as in a new process.
  Outcome tarvex(std::vector<std::string> args) {
    support::ConsoleCapture console;
    args.insert(args.begin(), TARVEX_SOURCE_DIR "/tarvex");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    int status = 1;
    try {
      status = engine::tarvexMain(static_cast<int>(argv.size()), argv.data());
    } catch (const std::exception& e) {  // as the program's entry reports it
      support::_print({"**Error: tarvex run ended by an unexpected failure:", e.what()});
    }
    return {status, console.out};
  }

  Outcome backupRun() { return tarvex({from, to, "-auto", "-backup"}); }
  Outcome restoreRun() { return tarvex({run, to, "-restore", "-auto"}); }

  // A clean run makes TO the same as FROM, by contents.
  void expectRerunMendsTo() {
    const Outcome rerun = tarvex({from, to, "-auto"});
    EXPECT_TRUE(errorLines(rerun.out).empty()) << rerun.out;
    support::ConsoleCapture quiet;
    EXPECT_EQ(arbocheck::exitStatus(arbocheck::checktrees(from, to)), arbocheck::kSame)
        << quiet.out;
  }

  // The run printed an "**Error" line exactly when its summary has the
  // notice; a run that ends early (a failed comparison, a failure at
  // start-up) says so and has changed nothing.
  void expectErrorsTold(const Outcome& o, const Tree& toBefore) {
    if (o.status == 1) {
      EXPECT_FALSE(errorLines(o.out).empty()) << o.out;
      EXPECT_EQ(differences(content(snapshot(to)), content(toBefore)), "") << o.out;
      return;
    }
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(!errorLines(o.out).empty(), hasNotice(o.out)) << o.out;
  }

  // The items whose additions could not be noted: the rollback leaves them.
  static std::vector<std::string> unlisted(const std::string& out, const std::string& toroot) {
    std::vector<std::string> paths;
    const std::string head = "**Error noting add of " + toroot + "/";
    for (const std::string& line : testutil::lines(out)) {
      if (line.starts_with(head)) paths.push_back(line.substr(head.size()));
    }
    return paths;
  }

  // TO as a restore should leave it: as it was before the backup run, less
  // the additions that were never listed.
  static Tree restored(Tree now, const std::vector<std::string>& unlistedPaths) {
    for (const std::string& rel : unlistedPaths) {
      for (auto it = now.begin(); it != now.end();) {
        const bool below = it->first == rel || it->first.starts_with(rel + "/");
        it = below ? now.erase(it) : std::next(it);
      }
    }
    return content(now);
  }

  testutil::TempDir tmp;
  const std::string from = tmp / "FROM";
  const std::string to = tmp / "TO";
  const std::string run = to + "/__bkp__/" + testutil::kRunName;
  backup::RunClockOverride clock{testutil::fixedClock};
};

int countCalls(const std::function<void()>& body) {
  FaultGuard count({{Call::any, "", -1}});
  body();
  return count.seen(0);
}

TEST_F(FaultRunTest, EveryFailingCallOfABackupRunIsToldAndUndone) {
  build({""});
  const Tree fromBefore = snapshot(from);
  const Tree toBefore = snapshot(to);
  const Tree fromContent = content(fromBefore);
  Outcome clean;
  const int calls = countCalls([&] { clean = backupRun(); });
  ASSERT_TRUE(errorLines(clean.out).empty()) << clean.out;
  ASSERT_GT(calls, 50);

  for (int nth = 1; nth <= calls; ++nth) {
    const int err = nth % 3 == 0 ? ENOSPC : nth % 3 == 1 ? EIO : EACCES;
    SCOPED_TRACE("failing call " + std::to_string(nth) + " of " + std::to_string(calls) + " with " +
                 std::to_string(err));
    build({""});
    Outcome faulty;
    {
      FaultGuard fault({{Call::any, "", nth, err}});
      faulty = backupRun();
      EXPECT_EQ(fault.hits(), 1);
    }
    EXPECT_EQ(snapshot(from), fromBefore) << "FROM changed";
    std::vector<std::string> temporaries;
    EXPECT_EQ(mixedFiles(snapshot(to), toBefore, fromBefore, temporaries), "");
    EXPECT_EQ(temporaries, std::vector<std::string>{});
    expectErrorsTold(faulty, toBefore);
    const Tree toNow = content(snapshot(to));
    if (errorLines(faulty.out).empty()) {
      EXPECT_EQ(differences(toNow, fromContent), "")
          << "a failure that no line tells must leave nothing undone\n"
          << faulty.out;
    }
    // A failure at TO's or FROM's root leaves the whole resolution, as told.
    const bool wholeRunStopped =
        faulty.out.find("**Error opening the trees: nothing resolved\n") != std::string::npos;
    if (faulty.status == 0 && !wholeRunStopped) {
      EXPECT_LE(unhandledItems(toNow, fromContent).size(), 1u)
          << "one failed call, one item left undone\n"
          << faulty.out;
    }
    if (std::filesystem::exists(run)) {
      const Outcome restore = restoreRun();
      const Tree back = restored(snapshot(to), unlisted(faulty.out, to));
      EXPECT_EQ(differences(back, content(toBefore)), "")
          << "the restore left TO otherwise than before\n"
          << faulty.out << restore.out;
    }
    expectRerunMendsTo();
  }
}

TEST_F(FaultRunTest, EveryFailingCallOfARestoreRunIsToldAndARestoreAgainEndsIt) {
  build({""});
  const Tree toBefore = snapshot(to);
  ASSERT_TRUE(errorLines(backupRun().out).empty());
  Outcome clean;
  const int calls = countCalls([&] { clean = restoreRun(); });
  ASSERT_TRUE(errorLines(clean.out).empty()) << clean.out;
  ASSERT_EQ(differences(content(snapshot(to)), content(toBefore)), "") << clean.out;
  ASSERT_GT(calls, 50);

  for (int nth = 1; nth <= calls; ++nth) {
    const int err = nth % 3 == 0 ? EACCES : nth % 3 == 1 ? ENOSPC : EIO;
    SCOPED_TRACE("failing call " + std::to_string(nth) + " of " + std::to_string(calls) + " with " +
                 std::to_string(err));
    build({""});
    backupRun();
    const Tree saved = snapshot(run, false);
    const Tree toAfter = snapshot(to);
    Outcome faulty;
    {
      FaultGuard fault({{Call::any, "", nth, err}});
      faulty = restoreRun();
      EXPECT_EQ(fault.hits(), 1);
    }
    EXPECT_EQ(differences(snapshot(run, false), saved), "") << "the run folder changed";
    std::vector<std::string> temporaries;
    EXPECT_EQ(mixedFiles(snapshot(to), toAfter, toBefore, temporaries), "");
    EXPECT_EQ(temporaries, std::vector<std::string>{});
    expectErrorsTold(faulty, toAfter);
    const Outcome again = restoreRun();
    EXPECT_EQ(differences(content(snapshot(to)), content(toBefore)), "")
        << "a second restore left TO otherwise than before\n"
        << faulty.out << again.out;
  }
}

// Larger runs killed at evenly spread calls: what the killed run reached is
// undone by a restore from its run folder, and a rerun then makes TO equal
// FROM.
TEST_F(FaultRunTest, ARunKilledAnywhereIsUndoneByARestoreAndMendedByARerun) {
  const std::vector<std::string> at = {"", "s1/", "s2/", "s3/deep/"};
  build(at);
  const Tree fromBefore = snapshot(from);
  const Tree toBefore = snapshot(to);
  const int calls = countCalls([&] { backupRun(); });
  constexpr int kPoints = 30;
  ASSERT_GT(calls, kPoints);

  for (int k = 0; k < kPoints; ++k) {
    const int nth = 1 + (calls - 1) * k / (kPoints - 1);
    SCOPED_TRACE("killed at call " + std::to_string(nth) + " of " + std::to_string(calls));
    build(at);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FaultGuard kill({{Call::any, "", nth, 0, [] { ::raise(SIGKILL); }}});
      backupRun();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(snapshot(from), fromBefore) << "FROM changed";
    std::vector<std::string> temporaries;
    EXPECT_EQ(mixedFiles(snapshot(to), toBefore, fromBefore, temporaries), "");
    EXPECT_LE(temporaries.size(), kKilledCopiesLeaveNoTemporary ? 0u : 1u);
    // Every other time the user first runs again, a second later (a run
    // folder is never shared), and then undoes both runs, the newer first.
    const bool rerunFirst = k % 2 == 1;
    if (rerunFirst) {
      backup::RunClockOverride later{[] { return testutil::fixedClock() + 1; }};
      backupRun();
      const std::string rerun = to + "/__bkp__/date240303-time140510";
      if (std::filesystem::exists(rerun)) tarvex({rerun, to, "-restore", "-auto"});
    }
    if (std::filesystem::exists(run)) {
      // One restore suffices: an item whose TO side its rollback removed is
      // copied back by what is there now.
      const Outcome restore = restoreRun();
      Tree now = content(snapshot(to));
      if (!kKilledCopiesLeaveNoTemporary) now = withoutTemporaries(now);
      EXPECT_EQ(differences(now, content(toBefore)), "")
          << "the restore left TO otherwise than before\n"
          << restore.out;
    }
    expectRerunMendsTo();
  }
}

// Larger runs stopped by Ctrl-C or SIGTERM at evenly spread calls: the signal
// ends the run as a signal does, the temporary in hand is gone (in TO and in
// the run folder), and the one line on standard error says how to go on; the
// restore command it names gives TO back as it was, and a rerun finishes
// the job. A signal during the comparison ends the run before any change,
// with no line.
TEST_F(FaultRunTest, ARunInterruptedAnywhereLeavesNoTemporaryAndSaysHowToGoOn) {
  const std::vector<std::string> at = {"", "s1/", "s2/deep/"};
  build(at);
  const Tree fromBefore = snapshot(from);
  const Tree toBefore = snapshot(to);
  const int calls = countCalls([&] { backupRun(); });
  constexpr int kPoints = 24;
  ASSERT_GT(calls, kPoints);
  const std::string errFile = tmp / "stderr";
  int beforeChanges = 0, undoable = 0;

  for (int k = 0; k < kPoints; ++k) {
    const int nth = 1 + (calls - 1) * k / (kPoints - 1);
    const int sig = k % 2 ? SIGTERM : SIGINT;
    SCOPED_TRACE("signal " + std::to_string(sig) + " at call " + std::to_string(nth) + " of " +
                 std::to_string(calls));
    build(at);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, STDERR_FILENO);
      FaultGuard interrupt({{Call::any, "", nth, 0, [sig] { ::raise(sig); }}});
      backupRun();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(snapshot(from), fromBefore) << "FROM changed";
    std::vector<std::string> temporaries;
    EXPECT_EQ(mixedFiles(snapshot(to), toBefore, fromBefore, temporaries), "");
    for (const auto& [path, item] : snapshot(to, false)) {
      if (isTemporary(path) && path.starts_with("__bkp__/")) temporaries.push_back(path);
    }
    EXPECT_EQ(temporaries, std::vector<std::string>{});
    const std::string err = testutil::readFile(errFile);
    if (err.empty()) {
      EXPECT_EQ(differences(snapshot(to), toBefore), "") << "changed before the resolution";
      ++beforeChanges;
      continue;
    }
    const std::string head =
        std::string("**Run interrupted by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + ": ";
    if (!std::filesystem::exists(run)) {
      EXPECT_EQ(err, head +
                         "To finish the run, run the same command again. It had saved and added "
                         "nothing yet, so it has nothing to undo.\n");
      EXPECT_EQ(differences(content(snapshot(to)), content(toBefore)), "");
    } else {
      EXPECT_EQ(err, head +
                         "TO may be partly updated. To finish the run, run the same command again; "
                         "to undo it, run: tarvex " +
                         run + " " + to + " -restore -auto\n");
      ++undoable;
      const Outcome restore = restoreRun();
      EXPECT_EQ(differences(content(snapshot(to)), content(toBefore)), "")
          << "the restore left TO otherwise than before\n"
          << restore.out;
    }
    expectRerunMendsTo();
  }
  EXPECT_GT(beforeChanges, 0);
  EXPECT_GT(undoable, 0);
}

}  // namespace
