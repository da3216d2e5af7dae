#include "engine/driver.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "backup/bkpstore.h"
#include "engine/compare.h"
#include "engine/help.h"
#include "engine/merge.h"
#include "engine/records.h"
#include "engine/report.h"
#include "engine/runstate.h"
#include "engine/trace.h"
#include "support/about.h"
#include "support/console.h"
#include "support/failure.h"
#include "support/fs.h"
#include "support/installdir.h"
#include "support/interrupt.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/settings.h"
#include "support/skipcruft.h"
#include "support/statusline.h"
#include "support/textform.h"
#include "support/version.h"

namespace engine {
namespace {

struct OptionWord {
  std::string_view word;
  bool cmdargs::*flag;
};

constexpr OptionWord kOptionWords[] = {
    {"-report", &cmdargs::report}, {"-auto", &cmdargs::auto_},
    {"-peek", &cmdargs::peek},     {"-verify", &cmdargs::verify},
    {"-backup", &cmdargs::backup}, {"-restore", &cmdargs::restore},
    {"-quiet", &cmdargs::quiet},   {"-skipcruft", &cmdargs::skipcruft},
};

// The clock of the phase run times: monotonic, read as a point in time so
// that a run time is the exact difference of two readings in seconds.
std::chrono::steady_clock::time_point gettime() {
  return std::chrono::steady_clock::now();
}

// The lines after a usage error's message: the run cancelled, the usage
// text, and on a terminal the "More?" prompt.
void usageText();

void usageError(std::string_view message, std::string_view hint = {}) {
  trace(1, "**" + std::string(message));
  if (!hint.empty()) trace(1, "**" + std::string(hint));
  usageText();
}

void usageText() {
  trace(1, "tarvex run cancelled.");
  trace(1, "Usage:");
  trace(1, "\ttarvex dirfrom dirto");
  trace(1, "\t\t[-report] [-auto]");
  trace(1, "\t\t[-peek] [-verify]");
  trace(1, "\t\t[-backup] [-restore] [-quiet]");
  trace(1, "\t\t[-skipcruft]");
  if (support::consoleIsInteractive()) {
    support::_print({"More?"}, " ", "");
    const std::string answer = support::readConsoleLine().value_or("");
    if (answer == "y" || answer == "yes") trace(1, "help unavailable in this package");
  }
}

struct Nesting {
  std::string problem = {};  // why the run is refused, or nothing
  std::string hint = {};     // a second line, for the usual slip or the folder at fault
};

// Why a resolving run on these folders would change or delete FROM, or
// nothing. Folders are compared by identity (device and inode), so no
// spelling, symlink or mount (a bind mount included) hides a nesting. TO
// inside FROM is refused; FROM inside TO only in a restore run, and only as
// one of TO's run folders or below one (TO/__bkp__/<run folder>/...). The
// same folder twice is allowed, since it changes nothing, except in a restore
// run, which would delete what the log lists from FROM.
Nesting nestingProblem(const std::string& dirfrom, const std::string& dirto, bool restore) {
  namespace fs = support::fs;
  std::optional<fs::Dir> from, to;
  try {
    from.emplace(fs::openDir(dirfrom));
    to.emplace(fs::openDir(dirto));
  } catch (const support::Failure&) {
    return {};  // the walk reports it
  }
  const fs::FileId fromId = fs::idOf(*from);
  const fs::FileId toId = fs::idOf(*to);
  if (fromId == toId) {
    return {restore ? "Folders are the same: a restore run would delete from dirfrom" : ""};
  }
  // A mount below either root that shows either tree nests them as surely:
  // whatever the run changes in TO would change there too.
  if (const auto mount = fs::overlappingMountBelow({{&*from, "dirfrom"}, {&*to, "dirto"}})) {
    return {"Folders are nested: a mount below them shows " + mount->word,
            "The mount at " + support::shownPath(mount->folder) + " overlaps " + mount->word};
  }
  const std::vector<fs::FileId> toChain = fs::selfAndAncestors(*to, &*from);
  if (std::find(toChain.begin(), toChain.end(), fromId) != toChain.end()) {
    return {"Folders are nested: dirto lies inside dirfrom"};
  }
  const std::vector<fs::FileId> fromChain = fs::selfAndAncestors(*from, &*to);
  const auto at = std::find(fromChain.begin(), fromChain.end(), toId);
  if (at == fromChain.end()) return {};
  // FROM is TO's run folder, or lies below one, when the folder below TO on
  // its way up is TO's backup store and FROM lies below that.
  const size_t level = static_cast<size_t>(at - fromChain.begin());
  bool inRunFolder = false;
  try {
    const fs::Dir store = fs::openDirAt(*to, "__bkp__", fs::joinPath(dirto, "__bkp__"));
    inRunFolder = level >= 2 && fromChain[level - 1] == fs::idOf(store);
  } catch (const support::Failure& f) {
    // No backup store: FROM lies elsewhere in TO. A store that is there but
    // cannot be opened leaves the question open: no run, and the cause told
    // as a failure, never as a nesting the user made.
    if (f.code != ENOENT && f.code != ENOTDIR && f.code != ELOOP) {
      return {
          "Error: the backup store of dirto could not be opened to check the folders: "
          "nothing was changed"};
    }
  }
  if (inRunFolder && restore) return {};
  return {"Folders are nested: dirfrom lies inside dirto",
          inRunFolder ? "A run from a backup folder into its own dirto needs -restore" : ""};
}

// The verification tool, found through the executable search path.
constexpr const char* kVerifier = "arbocheck";

// The names of `folder` that a comparison would see at a tree's top: all but
// the top-level skip names and the copier's temporaries, and but cruft under
// -skipcruft. Nothing when the folder cannot be listed (the comparison then
// reports why).
std::optional<size_t> comparedTopItems(const std::string& folder, bool skipcruft) {
  std::vector<std::string> names;
  try {
    support::fs::Dir dir = support::fs::openDir(folder);
    support::fs::listNames(dir, names);
  } catch (const support::Failure&) {
    return std::nullopt;
  }
  std::erase_if(names, [](const std::string& n) {
    return n == "__bkp__" || n == "__added__.txt" || support::fs::isTempName(n);
  });
  if (skipcruft) support::filterCruftNames(names);
  return names.size();
}

// True when FROM holds nothing to compare and TO does: a drive that did not
// mount leaves an empty mount point, and an -auto run would delete all of TO.
// A restore run's FROM may hold only the additions log, and an interactive
// run asks before each deletion, so neither is asked.
bool emptyFromFullTo(const cmdargs& args) {
  const std::optional<size_t> from = comparedTopItems(args.dirfrom, args.skipcruft);
  if (!from || *from > 0) return false;
  const std::optional<size_t> to = comparedTopItems(args.dirto, args.skipcruft);
  return to && *to > 0;
}

void printHeader(std::string_view title) {
  trace(1, kRule, "\n" + std::string(title));
}

void printRuntime(std::chrono::steady_clock::time_point start) {
  trace(1, "Phase runtime:", std::chrono::duration<double>(gettime() - start).count());
}

// The comparison failure block; the detailed trace goes to standard error.
void comparisonFailed(const support::Failure& f, const std::string& dirfrom,
                      const std::string& dirto) {
  trace(1, "**Error during comparison phase");
  trace(1, "...The tarvex run was terminated by a folder comparisons error,");
  trace(1, "...to avoid a partial merge.  No data was changed.  Please resolve");
  trace(1, "...the error shown below before running tarvex again against");
  trace(1, "...the same folders:");
  trace(1, f);
  trace(1, "\n...The detailed trace of the error follows on standard error.");
  std::string detail = "tarvex: comparison of [" + support::shownPath(dirfrom) + "] and [" +
                       support::shownPath(dirto) + "] failed\n";
  detail += "  operation: " + (f.op.empty() ? std::string("(none)") : f.op) + "\n";
  detail += "  path:      " + support::shownPath(f.path) + "\n";
  detail += "  error:     " + f.kind + " (" + std::to_string(f.code) + ") " + f.message + "\n";
  support::writeRaw(detail, support::Stream::err);
}

// The folder of the verification tool: the first on the executable search
// path, else the one beside this program (an installed or unpacked pair of
// programs works without PATH). "" when neither has it.
std::string verifierFolder() {
  const std::string onPath = support::findOnSearchPath(kVerifier);
  return onPath.empty() ? support::findBesideProgram(kVerifier) : onPath;
}

// Runs the verification tool on FROM and TO and echoes its output line by
// line as it arrives: its standard output to standard output and its
// standard error to standard error, each line in its place, so that scripts
// that part the two streams find them where the tool put them. Its failure
// lines ("**Error") count for the summary's notice like every other. "--"
// ends the tool's options, so that a folder named like one ("-h") is taken
// as a folder. A tool that cannot be found or started is one "**Error" line,
// and no check. When this program's own output fails, the tool is stopped:
// nobody reads what it finds.
void verify(RunState& state, const std::string& dirfrom, const std::string& dirto) {
  trace(1, kRule + "\n*Arbocheck run follows\n" + kRule);
  const auto start = gettime();
  // The program found is the one started, so the two can never disagree.
  const std::string folder = verifierFolder();
  std::string trouble;
  if (folder.empty()) {
    trouble =
        "**Error: arbocheck was found neither on the executable search path (PATH) nor "
        "beside tarvex in " +
        support::shownPath(support::fetchMyInstallDir()) + ": no check was made";
  } else if (support::Child child = support::startChild(
                 {support::fs::joinPath(folder, kVerifier), "--", dirfrom, dirto},
                 {.errors = support::ChildErrors::piped});
             child.running()) {
    support::Stream from = support::Stream::out;
    while (std::optional<std::string> line = child.readLine(&from)) {
      support::_print({*line}, " ", "", from);
      if (support::outputError()) {
        child.terminate();
        break;
      }
    }
    child.wait();
  } else {
    trouble = "**Error: arbocheck could not be started: no check was made";
  }
  if (!trouble.empty()) {
    trace(1, trouble);
    state.anyErrorsReported = true;
  }
  printRuntime(start);
}

// Reads the settings; false after reporting a settings file that cannot be
// used, without which no run may start.
bool loadSettings() {
  const std::string path = support::settingsFilePath();
  try {
    support::useCruftSettings(support::loadCruftSettings(path));
  } catch (const support::Failure& f) {
    // A syntax error may quote what the file holds, control characters too.
    std::string reason = support::shownPath(f.message);
    if (!f.path.empty()) reason += ": " + support::quotedForm(f.path);
    support::_print({"**Error in config file: " + reason});
    support::_print({"Cruft file patterns cannot be used - exiting program."});
    support::writeRaw(
        "tarvex: settings file unusable: " + support::shownPath(support::detail(f)) + "\n",
        support::Stream::err);
    return false;
  }
  backup::MAXBACKUPS = support::loadMaxBackups(path);
  return true;
}

// The items that the resolution works through one by one, as the status
// line counts them: TO's unique items stay in a restore run.
uint64_t resolutionItems(const TreeDifferences& diffs, bool restore) {
  uint64_t items = diffs.diffs.size() + diffs.mixes.size();
  for (const UniqueGroup& g : diffs.uniques.from) items += g.names.size();
  if (!restore) {
    for (const UniqueGroup& g : diffs.uniques.to) items += g.names.size();
  }
  return items;
}

// Steps after the command line: collect, report, then summary or resolve.
// Guards FROM and TO, when their roots can be opened (when not, the
// comparison says why), for the rest of the run.
std::optional<support::fs::TreeGuard> guardTrees(const cmdargs& args) {
  namespace fs = support::fs;
  try {
    const fs::Dir from = fs::openDir(args.dirfrom);
    const fs::Dir to = fs::openDir(args.dirto);
    return std::make_optional<fs::TreeGuard>(
        std::vector<fs::TreeGuard::Root>{{&from, "dirfrom"}, {&to, "dirto"}});
  } catch (const support::Failure&) {
    return std::nullopt;
  }
}

int run(RunState& state, const cmdargs& args) {
  // No run enters a mount of FROM or TO below their roots: FROM would change.
  const std::optional<support::fs::TreeGuard> guard = guardTrees(args);
  printHeader("*Collecting tree differences");
  if (args.skipcruft) trace(1, "Skipping system cruft (metadata) files in both FROM and TO");
  TreeDifferences diffs;
  const auto start = gettime();
  try {
    // A restore peeks always: a -peek run may have replaced a file of the same
    // size and time, and its saved copy must come back.
    comparetrees(state, args.dirfrom, args.dirto, diffs,
                 {args.peek || args.restore, args.skipcruft, args.quiet,
                  args.report ? Stamps::drop : Stamps::keep},
                 {"__bkp__", "__added__.txt"});
  } catch (const support::Failure& f) {
    comparisonFailed(f, args.dirfrom, args.dirto);
    return 1;
  } catch (const std::exception& e) {
    comparisonFailed(support::Failure("Error", e.what(), "", "", 0), args.dirfrom, args.dirto);
    return 1;
  }
  printRuntime(start);
  printHeader("*Reporting tree differences");
  reportdiffs(diffs, args.restore);
  support::checkOutput();  // a report nobody saw changes nothing
  if (args.report) {
    summaryreport(state, diffs, args.restore);
    support::checkOutput();
    return 0;
  }
  printHeader("*Resolving tree differences");
  if (args.skipcruft) trace(1, "Skipping system cruft (metadata) files in FROM folders");
  const auto resolveStart = gettime();
  {
    const support::interrupt::Scope interruptible(args.dirto, args.backup);
    const support::statusline::Scope status(resolutionItems(diffs, args.restore));
    mergetrees(state, diffs,
               {args.auto_, args.backup, args.restore, args.quiet, args.skipcruft, args.dirto,
                args.dirfrom});
  }
  printRuntime(resolveStart);
  if (args.verify) verify(state, args.dirfrom, args.dirto);
  summaryreport(state, diffs, args.restore);
  support::checkOutput();
  return 0;
}

// The one line of a run stopped because its output failed, on standard
// error, the one stream left.
void outputFailed(const support::OutputFailed& f) {
  support::writeRaw("tarvex: the run stopped: its output could not be written (" +
                        support::errnoName(f.error) + " " + ::strerror(f.error) +
                        "); every change made is complete, and the same command does the rest\n",
                    support::Stream::err);
}

bool isOptionWord(std::string_view arg) {
  return std::any_of(std::begin(kOptionWords), std::end(kOptionWords),
                     [&](const OptionWord& option) { return option.word == arg; });
}

// The line for the usual slip of options written before the folders, when
// one of the first two arguments is an option word; "" otherwise.
std::string_view optionsFirstHint(const std::vector<std::string>& args) {
  for (size_t k = 0; k < std::min<size_t>(args.size(), 2); ++k) {
    if (isOptionWord(args[k]))
      return "Options come after the two folders: tarvex dirfrom dirto [option ...]";
  }
  return {};
}

// Why `given`, `path` once its trailing separators are removed, is no folder
// to run on, as a failure's detail line: its kind and the system's message,
// and the path.
std::string whyNoFolder(const std::string& given, const std::string& path) {
  if (path.empty()) {
    return support::detail(support::Failure(
        "Error", "nothing is left of the path once its trailing separators are removed", given, "",
        0));
  }
  try {
    support::fs::openDir(path);
  } catch (const support::Failure& f) {
    return support::detail(f);
  }
  // A folder now, though not when it was tested.
  return support::detail(support::Failure("Error", "not a folder when tested", path, "", 0));
}

// The usage error for a refused FROM or TO: the message, the detail line
// of why, and the line about options first when that was the slip.
void folderRefused(std::string_view message, const std::string& given, const std::string& path,
                   const std::vector<std::string>& args) {
  trace(1, "**" + std::string(message));
  trace(1, whyNoFolder(given, path));
  const std::string_view hint = optionsFirstHint(args);
  if (!hint.empty()) trace(1, "**" + std::string(hint));
  usageText();
}

}  // namespace

std::optional<cmdargs> getargs(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    usageError("Missing dirfrom or dirto paths", optionsFirstHint(args));
    return std::nullopt;
  }
  cmdargs parsed;
  parsed.dirfrom = support::fs::withoutTrailingSeparators(args[0]);
  parsed.dirto = support::fs::withoutTrailingSeparators(args[1]);
  if (!support::fs::isDir(parsed.dirfrom)) {
    folderRefused("Invalid dirfrom directory path", args[0], parsed.dirfrom, args);
    return std::nullopt;
  }
  if (!support::fs::isDir(parsed.dirto)) {
    folderRefused("Invalid dirto directory path", args[1], parsed.dirto, args);
    return std::nullopt;
  }
  for (size_t k = 2; k < args.size(); ++k) {
    const OptionWord* match = nullptr;
    for (const OptionWord& option : kOptionWords) {
      if (option.word == args[k]) match = &option;
    }
    if (!match) {
      usageError("Bad command-line option: \"" + support::shownPath(args[k]) + "\"");
      return std::nullopt;
    }
    parsed.*(match->flag) = true;
  }
  if (!parsed.report) {
    const Nesting nesting = nestingProblem(parsed.dirfrom, parsed.dirto, parsed.restore);
    if (!nesting.problem.empty()) {
      usageError(nesting.problem, nesting.hint);
      return std::nullopt;
    }
  }
  if (parsed.auto_ && !parsed.report && !parsed.restore && emptyFromFullTo(parsed)) {
    usageError("dirfrom is empty: a run would delete everything in dirto");
    return std::nullopt;
  }
  return parsed;
}

int tarvexMain(int argc, char** argv) {
  // Help and version need neither settings nor a banner.
  if (const std::optional<int> status = support::answerAboutRequest(argc, argv, "tarvex", kHelp)) {
    return *status;
  }
  support::startupSetup(argc > 0 ? argv[0] : "");
  if (!loadSettings()) return 1;
  support::installConsolePrint();
  RunState state;              // the run's one record of what it counted and reported
  support::resetErrorLines();  // what the console saw of an earlier run in this process
  support::fs::allowManyOpenFolders();

  try {
    trace(1, "tarvex " + std::string(support::VERSION) + " starting");
    support::checkOutput();
    const std::optional<cmdargs> args =
        getargs(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (!args) return 1;
    return run(state, *args);
  } catch (const support::OutputFailed& f) {
    outputFailed(f);
    return kOutputFailedStatus;
  }
}

}  // namespace engine
