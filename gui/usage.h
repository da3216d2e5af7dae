// The text that `tarvex-gui --help` prints.
#pragma once

#include <string_view>

namespace gui {

// All lines are joined at compile time into one string view. Each line ends in a line feed, the
// last one included, so a writer can send the text as it stands and add nothing of its own.
inline constexpr std::string_view kHelp =
    "Usage: tarvex-gui\n"
    "       tarvex-gui --help | -h | --version\n"
    "\n"
    "Opens the tarvex launcher window: pick the FROM and TO folders and a log\n"
    "folder, choose REPORT (show the differences) or UPDATE (make TO the same as\n"
    "FROM, optionally saving what is replaced or deleted), and press GO. The\n"
    "window starts the tarvex beside it, shows its messages as they come and\n"
    "saves them to tarvex-dateYYMMDD-timeHHMMSS.txt in the log folder.\n"
    "\n"
    "Needs a graphical display. Settings: tarvex_configs beside the program.\n"
    "More: man tarvex-gui, and the Help button.\n";

}  // namespace gui
