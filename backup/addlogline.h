// One line of the additions log: how the path of an added item is written
// into it, and how the rollback reads a line back.
//
// The two are one format: every line that addLogLine gives is read back by
// readLogLine as exactly the parts of the path it was made from. A path that
// no line can hold that way is refused when it is written, so that the
// rollback never acts on an item other than the one the run added.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace backup {

// The log line of the item at `relpath`, its path relative to TO with the
// host's separators, without the line end. Names are written as the bytes
// they are, so a name that is not UTF-8 comes back as the same bytes. Throws
// a Failure that says why when no line can hold the path: a name holds a line
// feed or a carriage return (which end a line), or a backslash (which every
// reader takes for a separator, so that logs serve across systems), or the
// path ends in a blank, a tab, a vertical tab or a form feed (which the
// reader trims); an empty path or an empty, "." or ".." part is no item
// inside TO.
std::string addLogLine(std::string_view relpath);

// The parts of `path` between host separators, empty ones included.
std::vector<std::string> pathParts(std::string_view path);

// A log line as the rollback reads it.
struct ReadLine {
  // The line as the rollback names it in its messages: the white space that
  // the reader trims dropped from its end, and both separators turned into
  // the host's.
  std::string entry;
  // The names from TO down to the listed item, or nothing when the entry
  // names no item strictly inside TO: it is empty, absolute (or carries a
  // Windows drive), or has a ".." part or a part holding a NUL. Empty and "."
  // parts are dropped.
  std::optional<std::vector<std::string>> parts;
};

// Reads one line of the log, its line end already cut off. Lines written by
// earlier versions read as they always have: a slash and a backslash both
// part names, and blanks and tabs at the end are dropped.
ReadLine readLogLine(std::string_view line);

// False for a line that must not be read as a name: on Windows one that is
// not UTF-8, since names there are text. On other systems names are bytes and
// every line is read.
bool readableLogLine(std::string_view line);

}  // namespace backup
