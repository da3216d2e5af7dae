// The install folder on Linux and macOS: the invocation path, PATH, and the
// real file of the program (/proc/self/exe).
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <vector>

#include "support/failure.h"
#include "support/fs.h"
#include "support/installdir.h"

namespace support {
namespace {

std::string settingsIn(std::string folder) {
  if (!folder.ends_with('/')) folder += '/';
  return folder + "tarvex_configs";
}

// True when an item of any kind is at `path`, or when whether one is cannot
// be told (the reading of it will then say what is wrong).
bool present(const std::string& path) {
  try {
    return fs::lstatIfAny(path).has_value();
  } catch (const Failure&) {
    return true;
  }
}

std::string invocation;

std::string currentFolder() {
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The absolute form of `folder`: taken against the current folder, with "."
// and ".." folded by text alone (no symlink is resolved).
std::string absoluteFolder(const std::string& folder) {
  const std::string full =
      !folder.empty() && folder[0] == '/' ? folder : currentFolder() + "/" + folder;
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

}  // namespace

std::string findOnSearchPath(const std::string& name) {
  // Without PATH, the search path the C library's own search takes.
  const char* env = ::getenv("PATH");
  std::string_view rest = env ? env : "/bin:/usr/bin";
  while (true) {
    const size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    if (folder.empty()) folder = ".";
    if (isExecutableFile(folder + "/" + name)) return folder;
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

void startupSetup(const char* argv0) {
  invocation = argv0 ? argv0 : "";
}

namespace {

// The folder of the program's real file, with its final separator, or
// nothing when it cannot be told.
std::optional<std::string> realProgramFolder() {
  const std::optional<std::string> real = fs::realPath("/proc/self/exe");
  if (!real) return std::nullopt;
  return real->substr(0, real->rfind('/') + 1);
}

}  // namespace

std::string fetchMyInstallDir() {
  const size_t slash = invocation.rfind('/');
  const std::string folder = slash == std::string::npos
                                 ? absoluteFolder(findOnSearchPath(invocation))
                                 : absoluteFolder(invocation.substr(0, slash + 1));
  if (present(settingsIn(folder))) return folder;
  // Started through a symlink to the program (an installed program's link in
  // <prefix>/bin): its files lie beside the program's real file.
  const std::string invoked = slash == std::string::npos ? folder + "/" + invocation : invocation;
  std::optional<fs::Status> st;
  try {
    st = fs::lstatIfAny(invoked);
  } catch (const Failure&) {
  }
  if (!st || st->kind != fs::Kind::link) return folder;
  const std::optional<std::string> real = realProgramFolder();
  if (!real) return folder;
  const std::string other = absoluteFolder(*real);
  return present(settingsIn(other)) ? other : folder;
}

std::string findBesideProgram(const std::string& name) {
  const std::string installed = fetchMyInstallDir();
  if (isExecutableFile(installed + "/" + name)) return installed;
  const std::optional<std::string> real = realProgramFolder();
  if (real && isExecutableFile(*real + name)) return real->substr(0, real->size() - 1);
  return "";
}

std::string settingsFilePath() {
  return settingsIn(fetchMyInstallDir());
}

}  // namespace support
