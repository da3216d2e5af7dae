// The text that `tarvex --help` prints.
#pragma once

#include <string_view>

namespace engine {

// Adjacent literals join into one string, which ends in a newline. The driver passes it to
// support::answerAboutRequest with the name "tarvex", before settings are read or a banner is
// printed. Its option list names the same eight words as the driver's option table, and its usage
// line matches the driver's usage text, so an option added there must be added here too. The
// backup store name __bkp__ is the one the comparison skips and the nesting check looks for.
inline constexpr std::string_view kHelp =
    "Usage: tarvex FROM TO [option ...]\n"
    "       tarvex --help | -h | --version\n"
    "\n"
    "Makes the folder tree TO the same as FROM, one way: compares names, kinds,\n"
    "modification times and sizes, reports what differs, and changes TO item by\n"
    "item until it mirrors FROM. FROM is never changed. FROM and TO come first;\n"
    "the options follow in any order, exactly as written.\n"
    "\n"
    "Options:\n"
    "  -report     report the differences and a summary, change nothing\n"
    "  -auto       make every change without asking (otherwise each is asked about)\n"
    "  -peek       also compare the first and last bytes of files whose times and\n"
    "              sizes match\n"
    "  -verify     after the changes, check TO against FROM byte for byte\n"
    "              (arbocheck)\n"
    "  -backup     save each TO item replaced or deleted in TO/__bkp__/<run folder>\n"
    "              and list the items added there, for a later -restore\n"
    "  -restore    roll a run back: FROM is that run's folder in TO/__bkp__\n"
    "  -quiet      one backup line per run, no Unicode-normalisation lines\n"
    "  -skipcruft  leave system metadata items (.DS_Store, Thumbs.db, lost+found,\n"
    "              ...: the settings file's CRUFT_SKIP) out on both sides\n"
    "\n"
    "Examples:\n"
    "  tarvex FROM TO -report              see what differs\n"
    "  tarvex FROM TO -auto -backup        mirror, saving replaced and deleted items\n"
    "  tarvex TO/__bkp__/dateYYMMDD-timeHHMMSS TO -restore -auto\n"
    "                                      roll that run back\n"
    "\n"
    "Messages go to standard output; a failure is a line that begins \"**Error\".\n"
    "On a terminal a status line on standard error shows the progress of the\n"
    "changes. Ctrl-C stops a run at once: the copy in hand is removed, and a line\n"
    "on standard error says how to finish the run or undo it.\n"
    "Exit status: 0 a finished run (failed changes are reported, and the summary\n"
    "says so); 1 a command-line error or a failed comparison (nothing changed).\n"
    "Settings: tarvex_configs beside the program. More: man tarvex.\n";

}  // namespace engine
