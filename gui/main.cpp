// tarvex-gui: the one-window launcher of tarvex.
#include "gui/launcher.h"

int main(int argc, char** argv) {
  return gui::runLauncher(argc, argv);
}
