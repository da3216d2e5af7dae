#include "backup/addlogline.h"

#include "support/failure.h"
#include "support/fixlongpaths.h"
#include "support/platform.h"
#include "support/textform.h"

namespace backup {
namespace {

// The white space the reader drops from a line's end. Blanks and tabs never
// end a name that tarvex writes; other characters that Unicode counts as
// white space (a no-break space) can end a real name and are kept.
bool trimmedAtEnd(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

[[noreturn]] void refuse(const std::string& why, std::string_view relpath) {
  support::throwError("no log line can hold this name: " + why, std::string(relpath));
}

}  // namespace

std::vector<std::string> pathParts(std::string_view path) {
  const char sep = support::hostSeparator();
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t pos = 0; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == sep) {
      parts.emplace_back(path.substr(start, pos - start));
      start = pos + 1;
    }
  }
  return parts;
}

std::string addLogLine(std::string_view relpath) {
  const std::vector<std::string> parts = pathParts(relpath);
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..") refuse("it is no item inside TO", relpath);
    if (part.find('\n') != std::string::npos) refuse("it holds a line feed", relpath);
    if (part.find('\r') != std::string::npos) refuse("it holds a carriage return", relpath);
    // On Windows the backslash is the separator and no name holds one.
    if (part.find('\\') != std::string::npos) refuse("it holds a backslash", relpath);
  }
  if (trimmedAtEnd(relpath.back())) refuse("it ends in white space", relpath);
  // The guard of the round trip, whatever the rules above miss.
  if (readLogLine(relpath).parts != parts) refuse("it would read back as another", relpath);
  return std::string(relpath);
}

ReadLine readLogLine(std::string_view line) {
  while (!line.empty() && trimmedAtEnd(line.back())) line.remove_suffix(1);
  ReadLine read{std::string(line), std::nullopt};
  const char sep = support::hostSeparator();
  for (char& c : read.entry) {
    if (c == '/' || c == '\\') c = sep;
  }
  const std::string& entry = read.entry;
  if (entry.empty() || entry[0] == sep) return read;
  if (support::RunningOnWindows && support::windowsDriveLength(entry) > 0) return read;
  std::vector<std::string> parts;
  for (std::string& part : pathParts(entry)) {
    // A NUL would end the name early in every system call.
    if (part == ".." || part.find('\0') != std::string::npos) return read;
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
  }
  if (!parts.empty()) read.parts = std::move(parts);
  return read;
}

bool readableLogLine(std::string_view line) {
  return !support::RunningOnWindows || support::isValidUtf8(line);
}

}  // namespace backup
