// tarvex-gui: the one-window launcher of tarvex.
#include <optional>

#include "gui/launcher.h"
#include "gui/usage.h"
#include "support/about.h"
#include "support/arguments.h"

int main(int argc, char** argv) {
  support::Arguments args(argc, argv);
  // A status from answerAboutRequest ends the program with it before any window opens; otherwise
  // the launcher runs with the wrapped arguments.
  if (const std::optional<int> status =
          support::answerAboutRequest(args.argc(), args.argv(), "tarvex-gui", gui::kHelp)) {
    return *status;
  }
  return gui::runLauncher(args.argc(), args.argv());
}
