// copybench SRC DST: copies the content of folder SRC into the existing, as a
// rule empty, folder DST with the tree copier, and prints what it copied.
// Exit status 0 when nothing failed, 1 otherwise, 2 for a wrong command line.
#include <string>

#include "copier/arbocopy.h"
#include "support/console.h"
#include "support/failure.h"
#include "support/fs.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    support::_print({"usage: copybench SRC DST"}, " ", "\n", support::Stream::err);
    return 2;
  }
  // The copy holds two folders open per level of depth.
  support::fs::allowManyOpenFolders();
  bool errorsReported = false;
  try {
    const copier::CopyTallies t = copier::copytree(argv[1], argv[2], errorsReported);
    support::_print({"copied", std::to_string(t.files), "files,", std::to_string(t.folders),
                     "folders,", std::to_string(t.symlinks), "symlinks"});
  } catch (const support::Failure& f) {
    support::_print({"**Error copying", argv[1], "--stopped"});
    support::_print({support::detail(f)});
    return 1;
  }
  return errorsReported ? 1 : 0;
}
