// arbocheck: checks that the folder tree TO is a byte-for-byte copy of FROM.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arbocheck/arbocheck.h"
#include "support/arguments.h"
#include "support/about.h"
#include "support/console.h"
#include "support/fs.h"

namespace {

// Printed on standard output for a help request and on standard error after a wrong command line.
// Its finding lines follow the strings that arbocheck.cpp prints, so a change to either must be
// made in both.
constexpr std::string_view kUsage =
    "Usage: arbocheck [--] FROM TO\n"
    "       arbocheck --help | -h | --version\n"
    "\n"
    "\"--\" ends the options: what follows it is FROM and TO, even \"-h\".\n"
    "Checks that the folder tree TO holds the same items as FROM, byte for byte.\n"
    "Same-named files are compared by contents, symlinks by their texts (never\n"
    "followed); times and permissions are not compared. The names __bkp__ and\n"
    "__added__.txt at the top of either tree are left out.\n"
    "\n"
    "One line per finding, as it is found; PATH is relative to FROM and TO, and in\n"
    "quotes when it holds characters that would not show plainly. (A, B) give\n"
    "FROM's value, then TO's.\n"
    "  files differ (sizes A, B): PATH\n"
    "  files differ (at byte N): PATH         (the first differing byte, from 1)\n"
    "  symlinks differ ('A', 'B'): PATH\n"
    "  kinds differ (A, B): PATH              (file, folder, symlink, fifo, socket,\n"
    "                                          char device, block device)\n"
    "  only in FROM (KIND): PATH              (a folder is one line)\n"
    "  only in TO (KIND): PATH\n"
    "  not compared (KIND): PATH              (same-kind pipes, sockets, devices)\n"
    "then one summary line:\n"
    "  arbocheck: same|different|errors; compared files: N, folders: N, symlinks: N,\n"
    "  not compared: N; differing files: N, symlinks: N, kinds: N; only in FROM: N,\n"
    "  only in TO: N; errors: N\n"
    "A folder or item that cannot be read is reported on standard error, beginning\n"
    "with **Error, and the check goes on with the rest.\n"
    "\n"
    "Exit status: 0 the trees are the same, 1 they differ, 2 something could not\n"
    "be read or the command line is wrong.\n";

}  // namespace

int main(int rawArgc, char** rawArgv) {
  // Everything below reads the words through `arguments`, never through rawArgc and rawArgv.
  support::Arguments arguments(rawArgc, rawArgv);
  const int argc = arguments.argc();
  char** const argv = arguments.argv();
  // When a status comes back, the request has been answered and the program ends with that status
  // at once; otherwise the words are read here.
  if (const std::optional<int> status =
          support::answerAboutRequest(argc, argv, "arbocheck", kUsage)) {
    return *status;
  }
  // The words before a "--" that ask for help do; every other word is one of
  // the two folders, whatever it looks like. tarvex passes "--" before FROM
  // and TO, so that no folder name can be taken for an option.
  std::vector<std::string> args;
  // Stays true until the first "--". After it, even "-h" or a second "--" is taken as a folder:
  // "arbocheck -- -h x" checks the folders "-h" and "x".
  bool options = true;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      support::writeRaw(kUsage);
      return arbocheck::kSame;
    } else {
      args.emplace_back(arg);
    }
  }
  // None, one, or three or more folders give a message and the usage on standard error, with
  // status 2.
  if (args.size() != 2) {
    support::writeRaw("arbocheck: expected two folders, FROM and TO\n", support::Stream::err);
    support::writeRaw(kUsage, support::Stream::err);
    return arbocheck::kTrouble;
  }
  try {
    // Called before the walk, which holds folders of both trees open at once.
    support::fs::allowManyOpenFolders();
    const arbocheck::Counts counts = arbocheck::checktrees(args[0], args[1]);
    // The summary comes last on standard output, after every finding line.
    support::_print({arbocheck::summaryLine(counts)});
    // Errors give 2 even when differences were also found.
    return arbocheck::exitStatus(counts);
  } catch (const std::exception& e) {
    // Out of memory and the like: the check cannot say anything sound.
    support::_print({"**Error: arbocheck ended by an unexpected failure:", e.what()}, " ", "\n",
                    support::Stream::err);
    return arbocheck::kTrouble;
  }
}
