// The launcher window on the Tk toolkit: start-up, the handlers of its
// widgets, and the streaming of a run's output into it.
#pragma once

namespace gui {

// Runs the launcher until the user quits; gives the program's exit status.
int runLauncher(int argc, char** argv);

}  // namespace gui
