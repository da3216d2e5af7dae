#include "engine/merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "backup/addlog.h"
#include "backup/bkpstore.h"
#include "backup/rmtree.h"
#include "copier/arbocopy.h"
#include "engine/trace.h"
#include "support/failure.h"
#include "support/fs.h"

namespace engine {
namespace fs = support::fs;

namespace {

bool inputEnded = false;

// The kind of an item, tested when it is resolved: a symlink of any sort
// counts as a file; a vanished item, like a pipe or device, as other. An item
// whose status cannot be read is reported and left alone.
enum class Kind { file, folder, other, unreadable };

struct Item {
  Kind kind = Kind::other;
  bool link = false;
};

void error(const std::string& message, const std::string& path, const support::Failure& f);

// The item at `path` now; a status that cannot be read is a failure.
Item itemAt(const std::string& path) {
  const std::optional<struct stat> st = fs::lstatIfAny(path);
  if (!st) return {};
  if (S_ISLNK(st->st_mode)) return {Kind::file, true};
  if (S_ISREG(st->st_mode)) return {Kind::file, false};
  if (S_ISDIR(st->st_mode)) return {Kind::folder, false};
  return {};
}

// The item at `path`, its status failure reported.
Item inspect(const std::string& path) {
  try {
    return itemAt(path);
  } catch (const support::Failure& f) {
    error("examining item: skipped", path, f);
    return {Kind::unreadable, false};
  }
}

Kind kindAt(const std::string& path) {
  return inspect(path).kind;
}

std::string format(const char* pattern, const std::string& a, const std::string& b = {},
                   const std::string& c = {}, const std::string& d = {}) {
  std::string out;
  const std::string* args[] = {&a, &b, &c, &d};
  int next = 0;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += *args[next++];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Reports one failed change.
void error(const std::string& message, const std::string& path, const support::Failure& f) {
  anyErrorsReported = true;
  trace(1, "**Error", message, path);
  trace(1, f);
}

// One change: asked about unless -auto, then its actions in order; the first
// that fails abandons the rest. Gives true when every action succeeded.
template <typename Actions>
bool change(const MergeOptions& o, const std::string& prompt, const char* query,
            const std::string& filename, const std::string& errmessage, const std::string& errpath,
            Actions actions) {
  if (!o.doauto && !askuser(prompt, query, filename)) return false;
  try {
    actions();
    return true;
  } catch (const support::Failure& f) {
    error(errmessage, errpath, f);
    return false;
  }
}

void succeeded(const char* group, const char* sum, const char* text, const std::string& path) {
  countresolve[group].raise(sum);
  trace(1, text, path);
}

void removeFolder(const std::string& path) {
  backup::rmtree(path);
}

void copyFolder(const std::string& from, const std::string& to, bool skipcruft) {
  fs::makeDir(to);
  copier::copytree(from, to, false, skipcruft);
}

// Step 1: same-named files or links that differ.
void resolveDiffs(const std::vector<DiffRecord>& diffs, const MergeOptions& o) {
  for (const DiffRecord& d : diffs) {
    const std::string pathfrom = fs::joinPath(d.dirfrom, d.namefrom);
    const std::string pathto = fs::joinPath(d.dirto, d.nameto);
    const std::string prompt = format("[%s] differs by %s in\n\tFROM dir [%s]\n\tTO dir   [%s]",
                                      d.namefrom, std::string(d.why), d.dirfrom, d.dirto);
    const bool done = change(o, prompt, "use FROM version?", d.namefrom,
                             "copying same file: skipped FROM", pathfrom, [&] {
                               backup::backupitem(pathto, o.toroot, o.dobackup, o.quiet);
                               // Writing FROM's spelling beside TO's would make a second item.
                               if (d.namefrom != d.nameto) fs::removeFile(pathto);
                               copier::copyfile(pathfrom, pathto);
                             });
    if (done) succeeded("files", "replaced", "replaced same file, using FROM", pathfrom);
  }
}

// Step 2: items only TO has.
void resolveUniqueTos(const std::vector<UniqueGroup>& groups, const MergeOptions& o) {
  if (o.dorestore) {
    if (!groups.empty()) trace(1, backup::indent1 + "retaining all common TO items");
    return;
  }
  for (const UniqueGroup& g : groups) {
    for (const std::string& name : g.names) {
      const std::string pathto = fs::joinPath(g.dirto, name);
      const Kind kind = kindAt(pathto);
      if (kind == Kind::unreadable) continue;
      if (kind == Kind::other) {
        trace(1, "ignored unknown type, TO:", pathto);
        continue;
      }
      const bool file = kind == Kind::file;
      const std::string prompt = format(
          file ? "[%s] is unique file in\n\tTO dir [%s]" : "[%s] is unique dir in\n\tTO dir [%s]",
          name, g.dirto);
      const bool done =
          change(o, prompt, "delete from TO tree?", name,
                 file ? "removing TO file: skipped" : "removing TO dir: skipped", pathto, [&] {
                   backup::backupitem(pathto, o.toroot, o.dobackup, o.quiet);
                   file ? fs::removeFile(pathto) : removeFolder(pathto);
                 });
      if (!done) continue;
      if (file) {
        succeeded("files", "deleted", "removed old TO file,", pathto);
      } else {
        succeeded("folders", "deleted", "removed old TO dir,", pathto);
      }
    }
  }
}

// Step 3: items only FROM has; each takes FROM's spelling in TO.
void resolveUniqueFroms(const std::vector<UniqueGroup>& groups, const MergeOptions& o) {
  for (const UniqueGroup& g : groups) {
    for (const std::string& name : g.names) {
      const std::string pathfrom = fs::joinPath(g.dirfrom, name);
      const std::string pathto = fs::joinPath(g.dirto, name);
      const Kind kind = kindAt(pathfrom);
      if (kind == Kind::unreadable) continue;
      if (kind == Kind::other) {
        trace(1, "ignored unknown type, FROM:", pathfrom);
        continue;
      }
      const bool file = kind == Kind::file;
      const std::string prompt = format(file ? "[%s] is unique file in\n\tFROM dir [%s]"
                                             : "[%s] is unique dir in\n\tFROM dir [%s]",
                                        name, g.dirfrom);
      const bool done =
          change(o, prompt, "copy to TO tree?", name,
                 file ? "copying FROM file: skipped" : "copying FROM dir: skipped", pathfrom, [&] {
                   backup::noteaddition(pathto, o.toroot, o.dobackup);
                   file ? (void)copier::copyfile(pathfrom, pathto)
                        : copyFolder(pathfrom, pathto, o.skipcruft);
                 });
      if (!done) continue;
      if (file) {
        succeeded("files", "created", "copied new FROM file,", pathfrom);
      } else {
        succeeded("folders", "created", "copied new FROM dir,", pathfrom);
      }
    }
  }
}

// Signals that the TO side of a links case is of another kind.
struct SkipUnknowns {};

void ignoredUnknowns(const std::string& pathfrom, const std::string& pathto) {
  trace(1, "ignored unknown types, FROM:", pathfrom, "TO:", pathto);
}

// The links case of a mixed pair: TO's item goes, FROM's item takes its place.
void replaceLinkMix(const std::string& pathfrom, const std::string& pathto, const MergeOptions& o) {
  const Kind tokind = itemAt(pathto).kind;
  if (tokind == Kind::other) throw SkipUnknowns{};
  backup::backupitem(pathto, o.toroot, o.dobackup, o.quiet);
  tokind == Kind::file ? fs::removeFile(pathto) : removeFolder(pathto);
  switch (itemAt(pathfrom).kind) {
    case Kind::file:
      copier::copyfile(pathfrom, pathto);
      break;
    case Kind::folder:
      copyFolder(pathfrom, pathto, o.skipcruft);
      break;
    case Kind::other:
    case Kind::unreadable:
      support::throwError("Unknown FROM not copied", pathfrom);
  }
}

void resolveMix(const MixRecord& m, const MergeOptions& o) {
  const std::string pathfrom = fs::joinPath(m.dirfrom, m.namefrom);
  const std::string pathto = fs::joinPath(m.dirto, m.nameto);
  const Item from = inspect(pathfrom);
  const Item to = inspect(pathto);
  if (from.kind == Kind::unreadable || to.kind == Kind::unreadable) return;
  auto prompt = [&](const char* pattern) {
    return format(pattern, m.namefrom, m.dirfrom, m.dirto);
  };
  if (from.link || to.link) {
    try {
      if (change(o, prompt("[%s] is mixed with links in\n\tFROM dir [%s]\n\tTO dir   [%s]"),
                 "use FROM version dir?", m.namefrom, "replacing item with FROM item: skipped",
                 pathfrom, [&] { replaceLinkMix(pathfrom, pathto, o); })) {
        succeeded("files", "replaced", "replaced links mixed-type target, using FROM", pathfrom);
      }
    } catch (const SkipUnknowns&) {
      ignoredUnknowns(pathfrom, pathto);
    }
  } else if (from.kind == Kind::folder && to.kind == Kind::file) {
    if (change(o, prompt("[%s] is mixed dir/file in\n\tFROM dir [%s]\n\tTO dir   [%s]"),
               "use FROM version dir?", m.namefrom, "replacing file with FROM dir: skipped",
               pathfrom, [&] {
                 backup::backupitem(pathto, o.toroot, o.dobackup, o.quiet);
                 fs::removeFile(pathto);
                 copyFolder(pathfrom, pathto, o.skipcruft);
               })) {
      succeeded("files", "replaced", "replaced file with dir, using FROM", pathfrom);
    }
  } else if (from.kind == Kind::file && to.kind == Kind::folder) {
    if (change(o, prompt("[%s] is mixed file/dir in\n\tFROM dir [%s]\n\tTO dir   [%s]"),
               "use FROM version file?", m.namefrom, "replacing dir with FROM file: skipped",
               pathfrom, [&] {
                 backup::backupitem(pathto, o.toroot, o.dobackup, o.quiet);
                 removeFolder(pathto);
                 copier::copyfile(pathfrom, pathto);
               })) {
      succeeded("folders", "replaced", "replaced dir with file, using FROM", pathfrom);
    }
  } else {
    ignoredUnknowns(pathfrom, pathto);
  }
}

// Reads one line of console input without its line feed; nothing at its end.
std::optional<std::string> readReply() {
  std::string line;
  char c;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line += c;
  }
}

bool isYes(std::string reply) {
  for (char& c : reply) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return reply == "yes" || reply == "y" || reply == "1";
}

}  // namespace

bool askuser(const std::string& prompt, const std::string& query, const std::string& filename) {
  trace(1, "");
  trace(1, prompt);
  support::_print({query}, " ", "");
  std::optional<std::string> reply;
  if (!inputEnded) reply = readReply();
  if (!reply) {
    support::_print({""});  // ends the question's line
    if (!inputEnded)
      trace(1, "**Console input ended: the answer is no to this and every later question");
    inputEnded = true;
  } else if (isYes(*reply)) {
    return true;
  }
  trace(1, "no action taken for [" + filename + "]");
  return false;
}

void resetConsoleInput() {
  inputEnded = false;
}

void mergetrees(const TreeDifferences& diffs, const MergeOptions& o) {
  if (o.dorestore) {
    const backup::RemovedCounts removed =
        backup::removeprioradds(o.fromroot, o.toroot, o.dobackup, o.quiet);
    countresolve["files"]["deleted"] = removed.files;
    countresolve["folders"]["deleted"] = removed.folders;
    trace(1, backup::indent1 + "removed " + std::to_string(removed.files) + "/" +
                 std::to_string(removed.folders) + " files/dirs listed in __added__.txt");
  }
  resolveDiffs(diffs.diffs, o);
  resolveUniqueTos(diffs.uniques.to, o);
  resolveUniqueFroms(diffs.uniques.from, o);
  for (const MixRecord& m : diffs.mixes) resolveMix(m, o);
}

}  // namespace engine
