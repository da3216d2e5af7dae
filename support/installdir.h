// The install folder: where the settings file tarvex_configs is looked up.
#pragma once

#include <string>

namespace support {

// Start-up set-up, run first in each program: records the invocation path
// (the first command-line word) from which the install folder is derived.
void startupSetup(const char* argv0);

// The install folder as an absolute path: the folder part of the absolute form
// of the invocation path. A relative invocation path is taken against the
// current folder. A bare name without any folder (a program started through
// the executable search path) is looked up in PATH like the shell does, so
// that the settings beside an installed program are found; when that fails
// the current folder stands in. No symlink is resolved, but for one: when
// the program was started through a symlink to it and that folder holds no
// settings file, the install folder is the folder of the program's real file
// (/proc/self/exe) if the settings file is there. An installed program thus
// finds its settings, icons, guide and fellow programs in <prefix>/lib/tarvex
// when it is started through its link in <prefix>/bin.
std::string fetchMyInstallDir();

// The folder of the first entry of the executable search path (PATH) that
// holds an executable file `name`, as the entry stands; "" when none does.
std::string findOnSearchPath(const std::string& name);

// The folder beside the program that holds an executable file `name`: the
// install folder, else the folder of the program's real file (a program
// started through a symlink to it); "" when neither does.
std::string findBesideProgram(const std::string& name);

// Where the settings file is looked up: the install folder's tarvex_configs.
std::string settingsFilePath();

}  // namespace support
