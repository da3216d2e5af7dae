#include "engine/merge.h"

#include <cstdio>
#include <optional>

#include "backup/addlog.h"
#include "backup/bkpstore.h"
#include "backup/rmtree.h"
#include "backup/rollback.h"
#include "copier/arbocopy.h"
#include "engine/trace.h"
#include "support/failure.h"
#include "support/fixunicodedups.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/statusline.h"
#include "support/textform.h"

namespace engine {
namespace fs = support::fs;

namespace {

using support::shownPath;

// The kind of an item, tested when it is resolved: a symlink of any sort
// counts as a file; a vanished item, like a pipe or device, as other. An item
// whose status cannot be read is reported and left alone.
enum class Kind { file, folder, other, unreadable };

struct Item {
  Kind kind = Kind::other;
  bool link = false;
  bool missing = false;  // nothing of that name: of other kind, and gone
};

// One side's folder of the record being resolved, reached from its root and
// kept open for the next records of the same folder.
struct Reach {
  const fs::Dir& root;
  const std::string& rootpath;
  std::string path;  // of the folder kept open, when there is one
  std::optional<fs::Dir> dir;

  // The folder `dirpath`, which the comparison built from the root path and
  // on-disk names: reached by those names, one at a time, never through a
  // symlink.
  const fs::Dir& at(const std::string& dirpath) {
    if (dirpath == rootpath) return root;
    if (dir && path == dirpath) return *dir;
    dir.reset();
    const std::optional<std::vector<std::string>> names =
        support::paths::namesFrom(dirpath, rootpath);
    if (!names) support::throwError("not a folder inside its tree", dirpath);
    dir.emplace(fs::openDirBeneath(root, *names, dirpath));
    path = dirpath;
    return *dir;
  }
  void forget() { dir.reset(); }
};

// The resolution's view of the two trees.
struct Trees {
  const MergeOptions& o;
  RunState& state;
  Reach from;
  Reach to;
  // A question may wait for a long time, and the trees may change meanwhile:
  // after one, every folder is reached afresh from its root.
  void forget() {
    from.forget();
    to.forget();
  }
};

// An item as the resolution reaches it: its folder, its name and its path.
struct Entry {
  const fs::Dir& dir;
  const std::string& name;
  const std::string& path;
};

void error(RunState& state, const std::string& message, const std::string& path,
           const support::Failure& f);
void resolveUniqueFrom(const std::string& name, const std::string& dirfrom,
                       const std::string& dirto, Trees& t);

// The item now; a status that cannot be read is a failure.
Item itemAt(const Entry& e) {
  const std::optional<fs::Status> st = fs::lstatAtIfAny(e.dir, e.name, e.path);
  if (!st) return {Kind::other, false, true};
  switch (st->kind) {
    case fs::Kind::link:
      return {Kind::file, true};
    case fs::Kind::file:
      return {Kind::file, false};
    case fs::Kind::folder:
      return {Kind::folder, false};
    case fs::Kind::other:
      break;
  }
  return {};
}

// The item `name` of the folder `dirpath` of one side, its failure (a
// status, or a folder on the way that cannot be reached) reported. Each
// item's resolution begins here: once the output has failed, the run stops
// before the next item, never in the middle of one.
Item inspect(RunState& state, Reach& side, const std::string& dirpath, const std::string& name,
             const std::string& path) {
  support::checkOutput();
  try {
    return itemAt({side.at(dirpath), name, path});
  } catch (const support::Failure& f) {
    error(state, "examining item: skipped", path, f);
    return {Kind::unreadable, false};
  }
}

// A prompt pattern whose "%s" places are counted when the program is
// compiled: a pattern given more or fewer texts than it has places does not
// compile.
template <size_t Places>
struct Pattern {
  consteval Pattern(const char* p) : text(p) {
    size_t places = 0;
    for (const char* c = p; *c; ++c) {
      if (c[0] == '%' && c[1] == 's') ++places, ++c;
    }
    if (places != Places) throw "the pattern needs one text for each %s";
  }
  const char* text;
};

// The pattern with each "%s" replaced by the next text in its shown form.
template <typename... Texts>
std::string format(std::type_identity_t<Pattern<sizeof...(Texts)>> pattern, const Texts&... texts) {
  const std::string_view args[] = {std::string_view(texts)...};
  std::string out;
  size_t next = 0;
  for (const char* p = pattern.text; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += shownPath(args[next++]);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Reports the temporaries of failed copies that could not be removed: each
// holds a whole copy, left beside its destination.
void reportLeftTemporaries(RunState& state) {
  for (const support::Failure& f : fs::takeUnremovedTemporaries()) {
    error(state, "removing the temporary of a failed copy: left", f.path, f);
  }
}

// Reports one failed change.
void error(RunState& state, const std::string& message, const std::string& path,
           const support::Failure& f) {
  state.anyErrorsReported = true;
  trace(1, "**Error", message, shownPath(path));
  trace(1, f);
}

// One change: asked about unless -auto, then its actions in order; the first
// that fails abandons the rest. Gives true when every action succeeded.
template <typename Actions>
bool change(Trees& t, const std::string& prompt, const char* query, const std::string& filename,
            const std::string& errmessage, const std::string& errpath, Actions actions) {
  if (!t.o.doauto) {
    if (!askuser(t.state, prompt, query, filename)) return false;
    t.forget();
  }
  bool done = true;
  try {
    actions();
  } catch (const support::Failure& f) {
    error(t.state, errmessage, errpath, f);
    done = false;
  }
  reportLeftTemporaries(t.state);
  return done;
}

void succeeded(RunState& state, const char* group, const char* sum, const char* text,
               const std::string& path) {
  state.countresolve[group].raise(sum);
  trace(1, text, shownPath(path));
}

// True when two spellings of a name differ only in Unicode normal form.
bool sameForm(const std::string& a, const std::string& b) {
  return support::normalizeUnicode(a) == support::normalizeUnicode(b);
}

void removeFolder(const Entry& e) {
  backup::rmtreeAt(e.dir, e.name, e.path);
}

void removeFile(const Entry& e) {
  fs::unlinkAt(e.dir, e.name, e.path);
}

// The copy of a whole FROM folder: a new TO folder, filled.
void copyFolder(const Entry& from, const Entry& to, bool skipcruft, bool& errorsReported) {
  copier::copytreeAt(from.dir, from.name, from.path, to.dir, to.name, to.path, errorsReported,
                     /*strict=*/false, skipcruft);
}

void copyFile(const Entry& from, const Entry& to) {
  copier::copyfile(from.dir, from.name, from.path, to.dir, to.name, to.path);
}

void backupItem(Trees& t, const Entry& e) {
  backup::backupitem(t.state.backup, e.dir, e.name, e.path, t.o.toroot, t.o.dobackup, t.o.quiet);
}

// Step 1: same-named files or links that differ.
void resolveDiffs(const std::vector<DiffRecord>& diffs, Trees& t) {
  for (const DiffRecord& d : diffs) {
    support::statusline::item(d.dirfrom, d.namefrom);
    const std::string pathfrom = fs::joinPath(d.dirfrom, d.namefrom);
    const std::string pathto = fs::joinPath(d.dirto, d.nameto);
    // What is there now counts: a restore's rollback of additions may have
    // removed the TO side after the comparison.
    const Item now = inspect(t.state, t.to, d.dirto, d.nameto, pathto);
    if (now.kind == Kind::unreadable) continue;
    if (now.missing) {
      resolveUniqueFrom(d.namefrom, d.dirfrom, d.dirto, t);
      continue;
    }
    const std::string prompt = format("[%s] differs by %s in\n\tFROM dir [%s]\n\tTO dir   [%s]",
                                      d.namefrom, d.why, d.dirfrom, d.dirto);
    const bool done = change(t, prompt, "use FROM version?", d.namefrom,
                             "copying same file: skipped FROM", pathfrom, [&] {
                               const Entry to{t.to.at(d.dirto), d.nameto, pathto};
                               const Entry from{t.from.at(d.dirfrom), d.namefrom, pathfrom};
                               backupItem(t, to);
                               // Writing FROM's spelling beside TO's would make a second
                               // item. Names that differ only in letter case (a TO that
                               // ignores case) are one item: it is replaced in place.
                               if (d.namefrom != d.nameto && sameForm(d.namefrom, d.nameto))
                                 removeFile(to);
                               copyFile(from, to);
                             });
    if (done) succeeded(t.state, "files", "replaced", "replaced same file, using FROM", pathfrom);
  }
}

// Step 2: items only TO has.
void resolveUniqueTos(const std::vector<UniqueGroup>& groups, Trees& t) {
  if (t.o.dorestore) {
    if (!groups.empty()) trace(1, backup::indent1 + "retaining all common TO items");
    return;
  }
  for (const UniqueGroup& g : groups) {
    for (const std::string& name : g.names) {
      support::statusline::item(g.dirto, name);
      const std::string pathto = fs::joinPath(g.dirto, name);
      const Kind kind = inspect(t.state, t.to, g.dirto, name, pathto).kind;
      if (kind == Kind::unreadable) continue;
      if (kind == Kind::other) {
        trace(1, "ignored unknown type, TO:", shownPath(pathto));
        continue;
      }
      const bool file = kind == Kind::file;
      const std::string prompt =
          file ? format("[%s] is unique file in\n\tTO dir [%s]", name, g.dirto)
               : format("[%s] is unique dir in\n\tTO dir [%s]", name, g.dirto);
      const bool done =
          change(t, prompt, "delete from TO tree?", name,
                 file ? "removing TO file: skipped" : "removing TO dir: skipped", pathto, [&] {
                   const Entry to{t.to.at(g.dirto), name, pathto};
                   backupItem(t, to);
                   file ? removeFile(to) : removeFolder(to);
                 });
      if (!done) continue;
      if (file) {
        succeeded(t.state, "files", "deleted", "removed old TO file,", pathto);
      } else {
        succeeded(t.state, "folders", "deleted", "removed old TO dir,", pathto);
      }
    }
  }
}

// An item that TO lacks: FROM's item is copied in under FROM's spelling.
void resolveUniqueFrom(const std::string& name, const std::string& dirfrom,
                       const std::string& dirto, Trees& t) {
  const std::string pathfrom = fs::joinPath(dirfrom, name);
  const std::string pathto = fs::joinPath(dirto, name);
  const Kind kind = inspect(t.state, t.from, dirfrom, name, pathfrom).kind;
  if (kind == Kind::unreadable) return;
  if (kind == Kind::other) {
    trace(1, "ignored unknown type, FROM:", shownPath(pathfrom));
    return;
  }
  const bool file = kind == Kind::file;
  const std::string prompt = file ? format("[%s] is unique file in\n\tFROM dir [%s]", name, dirfrom)
                                  : format("[%s] is unique dir in\n\tFROM dir [%s]", name, dirfrom);
  const bool done = change(
      t, prompt, "copy to TO tree?", name,
      file ? "copying FROM file: skipped" : "copying FROM dir: skipped", pathfrom, [&] {
        const Entry from{t.from.at(dirfrom), name, pathfrom};
        const Entry to{t.to.at(dirto), name, pathto};
        backup::noteaddition(t.state.backup, pathto, t.o.toroot, t.o.dobackup);
        file ? copyFile(from, to) : copyFolder(from, to, t.o.skipcruft, t.state.copyErrorsReported);
      });
  if (!done) return;
  if (file) {
    succeeded(t.state, "files", "created", "copied new FROM file,", pathfrom);
  } else {
    succeeded(t.state, "folders", "created", "copied new FROM dir,", pathfrom);
  }
}

// Step 3: items only FROM has; each takes FROM's spelling in TO.
void resolveUniqueFroms(const std::vector<UniqueGroup>& groups, Trees& t) {
  for (const UniqueGroup& g : groups) {
    for (const std::string& name : g.names) {
      support::statusline::item(g.dirfrom, name);
      resolveUniqueFrom(name, g.dirfrom, g.dirto, t);
    }
  }
}

// Signals that the TO side of a links case is of another kind.
struct SkipUnknowns {};

void ignoredUnknowns(const std::string& pathfrom, const std::string& pathto) {
  trace(1, "ignored unknown types, FROM:", shownPath(pathfrom), "TO:", shownPath(pathto));
}

// The links case of a mixed pair: TO's item goes, FROM's item takes its place.
void replaceLinkMix(const Entry& from, const Entry& to, Trees& t) {
  const Kind tokind = itemAt(to).kind;
  if (tokind == Kind::other) throw SkipUnknowns{};
  backupItem(t, to);
  tokind == Kind::file ? removeFile(to) : removeFolder(to);
  switch (itemAt(from).kind) {
    case Kind::file:
      copyFile(from, to);
      break;
    case Kind::folder:
      copyFolder(from, to, t.o.skipcruft, t.state.copyErrorsReported);
      break;
    case Kind::other:
    case Kind::unreadable:
      support::throwError("Unknown FROM not copied", from.path);
  }
}

void resolveMix(const MixRecord& m, Trees& t) {
  const std::string pathfrom = fs::joinPath(m.dirfrom, m.namefrom);
  const std::string pathto = fs::joinPath(m.dirto, m.nameto);
  const Item from = inspect(t.state, t.from, m.dirfrom, m.namefrom, pathfrom);
  const Item to = inspect(t.state, t.to, m.dirto, m.nameto, pathto);
  if (from.kind == Kind::unreadable || to.kind == Kind::unreadable) return;
  if (to.missing) {  // gone since the comparison, as in resolveDiffs
    resolveUniqueFrom(m.namefrom, m.dirfrom, m.dirto, t);
    return;
  }
  auto prompt = [&](Pattern<3> pattern) { return format(pattern, m.namefrom, m.dirfrom, m.dirto); };
  auto fromEntry = [&] { return Entry{t.from.at(m.dirfrom), m.namefrom, pathfrom}; };
  auto toEntry = [&] { return Entry{t.to.at(m.dirto), m.nameto, pathto}; };
  if (from.link || to.link) {
    try {
      if (change(t, prompt("[%s] is mixed with links in\n\tFROM dir [%s]\n\tTO dir   [%s]"),
                 "use FROM version dir?", m.namefrom, "replacing item with FROM item: skipped",
                 pathfrom, [&] { replaceLinkMix(fromEntry(), toEntry(), t); })) {
        succeeded(t.state, "files", "replaced", "replaced links mixed-type target, using FROM",
                  pathfrom);
      }
    } catch (const SkipUnknowns&) {
      ignoredUnknowns(pathfrom, pathto);
    }
  } else if (from.kind == Kind::folder && to.kind == Kind::file) {
    if (change(t, prompt("[%s] is mixed dir/file in\n\tFROM dir [%s]\n\tTO dir   [%s]"),
               "use FROM version dir?", m.namefrom, "replacing file with FROM dir: skipped",
               pathfrom, [&] {
                 const Entry target = toEntry();
                 backupItem(t, target);
                 removeFile(target);
                 copyFolder(fromEntry(), target, t.o.skipcruft, t.state.copyErrorsReported);
               })) {
      succeeded(t.state, "files", "replaced", "replaced file with dir, using FROM", pathfrom);
    }
  } else if (from.kind == Kind::file && to.kind == Kind::folder) {
    if (change(t, prompt("[%s] is mixed file/dir in\n\tFROM dir [%s]\n\tTO dir   [%s]"),
               "use FROM version file?", m.namefrom, "replacing dir with FROM file: skipped",
               pathfrom, [&] {
                 const Entry target = toEntry();
                 backupItem(t, target);
                 removeFolder(target);
                 copyFile(fromEntry(), target);
               })) {
      succeeded(t.state, "folders", "replaced", "replaced dir with file, using FROM", pathfrom);
    }
  } else {
    ignoredUnknowns(pathfrom, pathto);
  }
}

// TO's temporaries of copies killed half-way: partial data of ours, removed
// without a question, a save or a count.
void removeLeftovers(const std::vector<UniqueGroup>& groups, Trees& t) {
  for (const UniqueGroup& g : groups) {
    for (const std::string& name : g.names) {
      support::checkOutput();
      const std::string pathto = fs::joinPath(g.dirto, name);
      try {
        const Entry to{t.to.at(g.dirto), name, pathto};
        // A folder of that name is nothing a copy makes: left alone; one gone
        // since the comparison needs nothing more.
        const Item item = itemAt(to);
        if (item.missing || item.kind == Kind::folder) continue;
        removeFile(to);
        trace(1, "removed the leftover of an interrupted copy,", shownPath(pathto));
      } catch (const support::Failure& f) {
        error(t.state, "removing the leftover of an interrupted copy:", pathto, f);
      }
    }
  }
}

bool isYes(std::string reply) {
  for (char& c : reply) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return reply == "yes" || reply == "y" || reply == "1";
}

}  // namespace

bool askuser(RunState& state, const std::string& prompt, const std::string& query,
             const std::string& filename) {
  trace(1, "");
  trace(1, prompt);
  support::_print({query}, " ", "");
  std::optional<std::string> reply;
  if (!state.inputEnded) reply = support::readConsoleLine();
  if (!reply) {
    support::_print({""});  // ends the question's line
    if (!state.inputEnded)
      trace(1, "**Console input ended: the answer is no to this and every later question");
    state.inputEnded = true;
  } else if (isYes(*reply)) {
    return true;
  }
  trace(1, "no action taken for [" + shownPath(filename) + "]");
  return false;
}

void mergetrees(RunState& state, const TreeDifferences& diffs, const MergeOptions& o) {
  // The roots may be symlinks, followed here once; below them nothing is.
  std::optional<fs::Dir> fromRoot, toRoot;
  try {
    fromRoot.emplace(fs::openDir(o.fromroot));
    toRoot.emplace(fs::openDir(o.toroot));
  } catch (const support::Failure& f) {
    state.anyErrorsReported = true;
    trace(1, "**Error opening the trees: nothing resolved");
    trace(1, f);
    return;
  }
  if (o.dobackup) {
    backup::useToRoot(state.backup, *toRoot);
    // A FROM inside TO's backup store (a restore run's) must not be pruned by
    // the run's own first save.
    backup::keepFromPrune(state.backup, *fromRoot);
  }
  Trees t{o, state, {*fromRoot, o.fromroot, {}, {}}, {*toRoot, o.toroot, {}, {}}};
  if (o.dorestore) {
    const backup::RemovedCounts removed = backup::removeprioradds(
        state.backup, o.fromroot, o.toroot, o.dobackup, o.quiet, &*fromRoot, &*toRoot);
    state.countresolve["files"]["deleted"] = removed.files;
    state.countresolve["folders"]["deleted"] = removed.folders;
    trace(1, backup::indent1 + "removed " + std::to_string(removed.files) + "/" +
                 std::to_string(removed.folders) + " files/dirs listed in __added__.txt");
  }
  reportLeftTemporaries(state);  // of the rollback's saves
  removeLeftovers(diffs.leftovers, t);
  resolveDiffs(diffs.diffs, t);
  resolveUniqueTos(diffs.uniques.to, t);
  resolveUniqueFroms(diffs.uniques.from, t);
  for (const MixRecord& m : diffs.mixes) {
    support::statusline::item(m.dirfrom, m.namefrom);
    resolveMix(m, t);
  }
}

}  // namespace engine
