// tarvex-gui: the one-window launcher of tarvex.
#include <optional>

#include "gui/launcher.h"
#include "gui/usage.h"
#include "support/about.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status =
          support::answerAboutRequest(argc, argv, "tarvex-gui", gui::kHelp)) {
    return *status;
  }
  return gui::runLauncher(argc, argv);
}
