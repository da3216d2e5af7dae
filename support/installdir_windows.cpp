// The install folder on Windows: the folder of the program's own file, as
// the system names it (GetModuleFileNameW), whatever the invocation was.
// Programs on the search path (PATH, entries parted by ";") are found with
// the extensions of PATHEXT.
#include <windows.h>

#include <string_view>
#include <vector>

#include "support/fs.h"
#include "support/fs_windows.h"
#include "support/installdir.h"
#include "support/process.h"

namespace support {
namespace {

// The entries of a list parted by ";", empty ones left out.
std::vector<std::string> entries(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const size_t cut = list.find(';');
    const std::string_view part = list.substr(0, cut);
    if (!part.empty()) out.emplace_back(part);
    if (cut == std::string_view::npos) break;
    list.remove_prefix(cut + 1);
  }
  return out;
}

bool isFile(const std::string& path) {
  try {
    const std::optional<fs::Status> st = fs::lstatIfAny(path);
    return st && st->kind == fs::Kind::file;
  } catch (const Failure&) {
    return false;
  }
}

// The file that the program `name` is in `folder`: the name as it is when it
// has an extension, else with each extension of PATHEXT in turn.
std::string programIn(const std::string& folder, const std::string& name) {
  const std::string base = fs::joinPath(folder, name);
  if (name.find('.') != std::string::npos && isFile(base)) return base;
  std::string pathext = environmentValue("PATHEXT").value_or("");
  if (pathext.empty()) pathext = ".COM;.EXE;.BAT;.CMD";
  for (const std::string& ext : entries(pathext)) {
    if (isFile(base + ext)) return base + ext;
  }
  return {};
}

std::string programFolder() {
  std::wstring file(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, file.data(), static_cast<DWORD>(file.size()));
  file.resize(n);
  const size_t cut = file.find_last_of(L"\\/");
  std::string out;
  windows::appendUtf8(out, cut == std::wstring::npos ? std::wstring(L".") : file.substr(0, cut));
  return out;
}

}  // namespace

void startupSetup(const char*) {}

std::string fetchMyInstallDir() {
  return programFolder();
}

std::string findOnSearchPath(const std::string& name) {
  for (const std::string& folder : entries(environmentValue("PATH").value_or(""))) {
    if (!programIn(folder, name).empty()) return folder;
  }
  return "";
}

std::string findBesideProgram(const std::string& name) {
  const std::string folder = fetchMyInstallDir();
  return programIn(folder, name).empty() ? "" : folder;
}

std::string settingsFilePath() {
  return fs::joinPath(fetchMyInstallDir(), "tarvex_configs");
}

}  // namespace support
