#include "backup/rollback.h"

#include <errno.h>
#include <string.h>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "backup/addlog.h"
#include "backup/addlogline.h"
#include "backup/bkpstore.h"
#include "backup/rmtree.h"
#include "support/console.h"
#include "support/failure.h"
#include "support/fixlongpaths.h"
#include "support/fixunicodedups.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/platform.h"
#include "support/textform.h"

namespace backup {
namespace {

namespace fs = support::fs;
using support::Failure;

// --- Reading the log -------------------------------------------------------------

// How much of the log one read takes.
constexpr size_t kReadChunk = 64 * 1024;

// The longest line taken as an entry. A listed path is reached one name at a
// time, so a path may be longer than the system's path limit; no run lists
// one of this length (thousands of levels of the longest names), and a longer
// line is skipped as it is read, never held whole.
constexpr size_t kMaxLineBytes = size_t{1} << 20;

// The log, read in chunks and cut into lines at LF, CR LF and CR alike. Each
// byte is read once and looked at once for a line end: `scanned` is where the
// search goes on when a line runs on into the next chunk.
struct LogReader {
  std::string path;
  fs::Fd fd;
  std::string buffer;  // bytes read and not yet given out, from `pos` on
  size_t pos = 0;
  size_t scanned = 0;  // no line end lies between `pos` and here
  int64_t offset = 0;  // where the next read starts
  bool atEnd = false;
  long lineNumber = 0;  // of the line given out last
};

// Reads the next chunk, first dropping what was given out when that is at
// least as much as is kept, so that the buffer holds at most about twice
// the line being read.
void readMore(LogReader& log) {
  if (log.pos > 0 && log.pos >= log.buffer.size() - log.pos) {
    log.buffer.erase(0, log.pos);
    log.scanned -= log.pos;
    log.pos = 0;
  }
  const size_t kept = log.buffer.size();
  log.buffer.resize(kept + kReadChunk);
  const size_t n =
      fs::preadSome(log.fd, log.buffer.data() + kept, kReadChunk, log.offset, log.path);
  log.buffer.resize(kept + n);
  log.offset += static_cast<int64_t>(n);
  log.atEnd = n == 0;
}

std::string takeLine(LogReader& log, size_t end, size_t endLength) {
  std::string line = log.buffer.substr(log.pos, end - log.pos);
  log.pos = end + endLength;
  log.scanned = log.pos;
  ++log.lineNumber;
  return line;
}

// What one read of the log gives: a line without its line end, a line too
// long to be an entry (skipped), or the end of the log.
struct LogRead {
  enum class What { line, tooLong, end } what = What::end;
  std::string line;
};

// A line too long to be an entry: its bytes are let go of as they are read,
// up to its line end.
LogRead skipLongLine(LogReader& log) {
  ++log.lineNumber;
  for (;;) {
    const size_t end = log.buffer.find_first_of("\r\n", log.pos);
    if (end != std::string::npos) {
      log.pos = end + 1;
      log.scanned = log.pos;
      if (log.buffer[end] == '\r') {
        if (log.pos == log.buffer.size() && !log.atEnd) readMore(log);
        if (log.pos < log.buffer.size() && log.buffer[log.pos] == '\n') ++log.pos;
      }
      break;
    }
    log.buffer.clear();
    log.pos = log.scanned = 0;
    if (log.atEnd) break;
    readMore(log);
  }
  log.scanned = log.pos;
  return {LogRead::What::tooLong, {}};
}

// The next line of the log. A read failure is thrown.
LogRead nextLine(LogReader& log) {
  for (;;) {
    const size_t end = log.buffer.find_first_of("\r\n", log.scanned);
    if (end != std::string::npos) {
      const bool cr = log.buffer[end] == '\r';
      // The LF of a CR LF may be in the next chunk.
      if (cr && end + 1 == log.buffer.size() && !log.atEnd) {
        log.scanned = end;
        readMore(log);
        continue;
      }
      if (end - log.pos > kMaxLineBytes) return skipLongLine(log);
      const bool crlf = cr && end + 1 < log.buffer.size() && log.buffer[end + 1] == '\n';
      return {LogRead::What::line, takeLine(log, end, crlf ? 2 : 1)};
    }
    log.scanned = log.buffer.size();
    if (log.scanned - log.pos > kMaxLineBytes) return skipLongLine(log);
    if (log.atEnd) {
      if (log.pos == log.buffer.size()) return {LogRead::What::end, {}};
      return {LogRead::What::line, takeLine(log, log.buffer.size(), 0)};
    }
    readMore(log);
  }
}

// --- One entry -------------------------------------------------------------------

struct Rollback {
  Session& session;
  const std::string& toroot;
  const fs::Dir& root;  // TO's
  Backups backups;
  SaveLines lines;
  RemovedCounts counts;
  // Never removed, nor anything below the backup root: under another
  // spelling (a case-insensitive TO) or another name they are still ours.
  std::optional<fs::FileId> bkproot;
  std::optional<fs::FileId> log;
};

void cannotRead(const Failure& f) {
  support::_print({"**Error: restore cannot read added file name: file retained"});
  support::_print({support::detail(f)});
}

constexpr const char* kNotInside = "not an item inside TO";
constexpr const char* kReserved = "the backup root, the log or an item below the backup root";
constexpr const char* kMissing = "no file, symlink or folder there";

void skipped(std::string_view entryOrPath, const Failure& why) {
  support::_print(
      {"**Error: restore skipped missing or unknown type file:", support::shownPath(entryOrPath)});
  support::_print({support::detail(why)});
}

void skipped(std::string_view entryOrPath, const std::string& why) {
  skipped(entryOrPath, Failure("Error", why, "", "", 0));
}

// True for the names of the backup root and of the log at the top of TO,
// spelt exactly: on a case-sensitive TO "__BKP__" is an ordinary item that a
// run may add. Aliases that reach them anyway are refused by identity.
bool isReservedTopName(const std::string& name) {
  return name == BKPROOTNAME || name == ADDLOGNAME;
}

std::string joinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += support::hostSeparator();
    out += part;
  }
  return out;
}

// The last `count` parts of `path`: those of the entry, once the Windows
// name rule has had its say (it changes no number of parts).
std::optional<std::vector<std::string>> lastParts(const std::string& path, size_t count) {
  std::vector<std::string> all = pathParts(path);
  if (all.size() < count) return std::nullopt;
  std::vector<std::string> parts(all.end() - static_cast<ptrdiff_t>(count), all.end());
  for (const std::string& part : parts) {
    if (part.empty() || part.find('\0') != std::string::npos) return std::nullopt;
  }
  return parts;
}

bool existsAt(const fs::Dir& dir, const std::string& name, const std::string& path) {
  try {
    return fs::lstatAtIfAny(dir, name, path).has_value();
  } catch (const Failure&) {
    return false;
  }
}

// A listed item, reached: the open folder that holds it and the names that
// lead to it from TO, in their stored spelling.
struct Reached {
  fs::Dir holder;
  std::vector<std::string> parts;
};

// Reaches the item as listed, never through a symlink, every folder opened
// from TO's root.
std::optional<Reached> reachAsListed(const Rollback& run, const std::vector<std::string>& parts) {
  try {
    const std::span<const std::string> folders(parts.data(), parts.size() - 1);
    fs::Dir holder = fs::openDirBeneath(run.root, folders, run.toroot);
    if (!existsAt(holder, parts.back(), run.toroot)) return std::nullopt;
    return Reached{std::move(holder), parts};
  } catch (const Failure&) {
    return std::nullopt;
  }
}

// Reaches the item name by name, each name as listed or else in its other
// normal form (the log keeps a name as it was spelt when the run added it; a
// copy of the tree may spell it otherwise). Nothing when a name is found in
// neither form, after its line, or when a folder on the way is a symlink or
// no folder.
std::optional<Reached> reachByNormalForms(const Rollback& run, std::vector<std::string> parts) {
  const support::Tracer trace =
      run.lines == SaveLines::once ? support::silentTracer : support::consoleTracer;
  std::string sofar = run.toroot;
  try {
    fs::Dir dir = fs::openDirBeneath(run.root, {}, run.toroot);
    for (size_t k = 0; k < parts.size(); ++k) {
      const std::string& listed = parts[k];
      if (existsAt(dir, listed, fs::joinPath(sofar, listed))) {
        sofar = fs::joinPath(sofar, listed);
        trace({"--Path okay:", support::shownPath(sofar)});
      } else {
        const std::string nfc = support::normalizeUnicode(listed);
        const std::string other = nfc == listed ? support::decomposeUnicode(listed) : nfc;
        sofar = fs::joinPath(sofar, other);
        if (!existsAt(dir, other, sofar)) {
          support::_print({"--Unicode morph failed for name:", support::shownPath(listed),
                           "in:", support::shownPath(sofar)});
          return std::nullopt;
        }
        trace({"--Unicode morphed for name:", support::shownPath(listed),
               "in:", support::shownPath(sofar)});
        parts[k] = other;
      }
      if (k + 1 < parts.size()) dir = fs::enterDirAt(dir, parts[k], sofar);
    }
    return Reached{std::move(dir), std::move(parts)};
  } catch (const Failure&) {
    return std::nullopt;
  }
}

// True when a folder on the way from TO to the item is the backup root,
// whatever name reached it (another letter case, a mount). A failure is
// thrown.
bool belowBackupRoot(const Rollback& run, const std::vector<std::string>& parts) {
  if (!run.bkproot) return false;
  std::optional<fs::Dir> dir;
  std::string sofar = run.toroot;
  for (size_t k = 0; k + 1 < parts.size(); ++k) {
    sofar = fs::joinPath(sofar, parts[k]);
    dir = fs::openDirAt(dir ? *dir : run.root, parts[k], sofar);
    if (fs::idOf(*dir) == *run.bkproot) return true;
  }
  return false;
}

// The item's kind, nothing for none; sets `reserved` for the backup root or
// the log being read, under whatever name.
std::optional<fs::Kind> kindOf(const Rollback& run, const fs::Dir& holder, const std::string& name,
                               const std::string& path, bool& reserved) {
  try {
    const std::optional<fs::Status> st = fs::lstatAtIfAny(holder, name, path);
    if (!st) return std::nullopt;
    reserved = (run.bkproot && st->id == *run.bkproot) || (run.log && st->id == *run.log);
    if (reserved) return std::nullopt;
    return st->kind;
  } catch (const Failure&) {
    return std::nullopt;
  }
}

void removeListedFile(Rollback& run, const fs::Dir& holder, std::span<const std::string> folder,
                      const std::string& name, const std::string& path) {
  try {
    backupitem(run.session, {holder, name, path, folder}, run.toroot, run.backups, run.lines);
    fs::unlinkAt(holder, name, path);
  } catch (const Failure& f) {
    support::_print({"**Error: restore cannot delete file, retained:", support::shownPath(path)});
    support::_print({support::detail(f)});
    return;
  }
  ++run.counts.files;
  support::_print({indent1 + "removed listed file:", support::shownPath(path)});
}

void removeListedDir(Rollback& run, const fs::Dir& holder, std::span<const std::string> folder,
                     const std::string& name, const std::string& path) {
  try {
    backupitem(run.session, {holder, name, path, folder}, run.toroot, run.backups, run.lines);
    rmtreeAt(holder, name, support::FWP(path, true));
  } catch (const Failure& f) {
    support::_print({"**Error: restore cannot delete dir, retained:", support::shownPath(path)});
    support::_print({support::detail(f)});
    return;
  }
  ++run.counts.folders;
  support::_print({indent1 + "removed listed dir:", support::shownPath(path)});
}

void removeEntry(Rollback& run, const ReadLine& line) {
  // A backup root made by a save of this rollback is as much ours as one
  // found at its start.
  if (!run.bkproot && run.session.bkproot) run.bkproot = fs::idOf(*run.session.bkproot);
  const std::optional<std::vector<std::string>>& listed = line.parts;
  if (!listed || isReservedTopName(listed->front())) {
    skipped(line.entry, listed ? kReserved : kNotInside);
    return;
  }
  std::string path = fs::joinPath(run.toroot, joinParts(*listed));
  if (support::RunningOnWindows) path = trymangle(path);
  const std::optional<std::vector<std::string>> parts = lastParts(path, listed->size());
  if (!parts) {
    skipped(path, kNotInside);
    return;
  }
  std::optional<Reached> item = reachAsListed(run, *parts);
  if (!item) item = reachByNormalForms(run, *parts);
  if (!item) {
    skipped(path, kMissing);
    return;
  }
  path = fs::joinPath(run.toroot, joinParts(item->parts));
  try {
    if (belowBackupRoot(run, item->parts)) {
      skipped(path, kReserved);
      return;
    }
  } catch (const Failure& f) {
    skipped(path, f);
    return;
  }
  const std::string& name = item->parts.back();
  const std::span<const std::string> folder(item->parts.data(), item->parts.size() - 1);
  bool reserved = false;
  const std::optional<fs::Kind> kind = kindOf(run, item->holder, name, path, reserved);
  if (kind == fs::Kind::file || kind == fs::Kind::link) {
    removeListedFile(run, item->holder, folder, name, path);
  } else if (kind == fs::Kind::folder) {
    removeListedDir(run, item->holder, folder, name, path);
  } else {
    skipped(path, reserved ? kReserved : kMissing);
  }
}

// A line that must not be read as a name is skipped with its report. A read failure is
// taken as lasting: it is reported once, with the same lines, and ends the
// loop; reading on would only repeat it.
void removeListed(LogReader& log, Rollback& run) {
  for (;;) {
    support::checkOutput();  // a run whose output failed stops between two items
    LogRead read;
    try {
      read = nextLine(log);
    } catch (const Failure& f) {
      cannotRead(f);
      return;
    }
    const std::string where = "line " + std::to_string(log.lineNumber);
    if (read.what == LogRead::What::end) return;
    if (read.what == LogRead::What::tooLong) {
      cannotRead(Failure("Error",
                         where + " is longer than any listed path (over " +
                             std::to_string(kMaxLineBytes) + " bytes)",
                         log.path, "read", 0));
    } else if (!readableLogLine(read.line)) {
      cannotRead(Failure("EILSEQ", where + " is not valid UTF-8", log.path, "decode", EILSEQ));
    } else {
      removeEntry(run, readLogLine(read.line));
    }
  }
}

// --- Windows names -----------------------------------------------------------------

bool forbiddenOnWindows(char c) {
  return c == '\0' || c == '|' || c == '<' || c == '>' || c == '?' || c == '*' || c == ':' ||
         c == '"';
}

}  // namespace

RemovedCounts removeprioradds(Session& session, const std::string& fromroot,
                              const std::string& toroot, Backups backups, SaveLines lines,
                              const fs::Dir* fromDir, const fs::Dir* toDir) {
  RemovedCounts counts;
  const std::string logpath = fs::joinPath(fromroot, ADDLOGNAME);
  try {
    const fs::Dir from =
        fromDir ? fs::openDirBeneath(*fromDir, {}, fromroot) : fs::openDir(fromroot);
    // The run keeps FROM from the prune already when it saves.
    if (backups == Backups::on && session.keptFromPrune.empty()) keepFromPrune(session, from);
    // The log itself is never reached through a symlink.
    const std::optional<fs::Status> st = fs::lstatAtIfAny(from, ADDLOGNAME, logpath);
    if (!st || st->kind != fs::Kind::file) return counts;
    LogReader log;
    log.path = logpath;
    fs::OpenFile opened = fs::openRegularAt(from, ADDLOGNAME, logpath);
    log.fd = std::move(opened.fd);
    const fs::Dir root = toDir ? fs::openDirBeneath(*toDir, {}, toroot) : fs::openDir(toroot);
    Rollback run{session, toroot, root, backups, lines, {}, {}, {}};
    run.log = opened.st.id;
    const std::string bkproot = fs::joinPath(toroot, BKPROOTNAME);
    if (const std::optional<fs::Status> found = fs::lstatAtIfAny(root, BKPROOTNAME, bkproot)) {
      run.bkproot = found->id;
    }
    removeListed(log, run);
    counts = run.counts;
  } catch (const Failure& f) {
    support::_print({"**Error during prior adds removal"});
    support::_print({support::detail(f)});
  }
  return counts;
}

std::string trymangle(const std::string& delpath) {
  std::string mangled = delpath;
  bool changed = false;
  // Separators only part the names; the drive part keeps its colon.
  for (size_t k = support::windowsDriveLength(delpath); k < mangled.size(); ++k) {
    if (forbiddenOnWindows(mangled[k])) {
      mangled[k] = '_';
      changed = true;
    }
  }
  if (!changed) return delpath;
  support::_print({indent1 + "--Name mangled: \"" + delpath + "\" => \"" + mangled + "\""});
  return mangled;
}

}  // namespace backup
