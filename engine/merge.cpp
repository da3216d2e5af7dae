#include "engine/merge.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "backup/addlog.h"
#include "backup/bkpstore.h"
#include "backup/rmtree.h"
#include "backup/rollback.h"
#include "copier/arbocopy.h"
#include "engine/foldertimes.h"
#include "engine/trace.h"
#include "support/deepwalk.h"
#include "support/failure.h"
#include "support/fixunicodedups.h"
#include "support/fs.h"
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
  fs::Status status;     // as read, when it was there
};

// One side's folders of the records being resolved: each reached through the
// comparison's folder table from the folder reached before, by names, never
// through a symlink or into a mount of FROM or TO, and checked to be the
// folder the comparison saw. The folders of the records in hand stay open for
// the next records, and a chain of any depth holds few open.
class FolderReach {
 public:
  FolderReach(const FolderTable& table, Side side, const fs::Dir& root)
      : table_(table), side_(side), root_(root) {}

  // The open folder of folder pair `folder` on this side.
  const fs::Dir& at(FolderIndex folder) {
    chain_.clear();
    for (FolderIndex k = folder; k != kNoFolder; k = table_[k].parent) chain_.push_back(k);
    std::reverse(chain_.begin(), chain_.end());
    // Keep the levels the chain shares with those open, leave the rest.
    size_t shared = 0;
    while (shared < walk_.size() && shared < chain_.size() &&
           walk_[shared].folder == chain_[shared]) {
      ++shared;
    }
    while (walk_.size() > shared) walk_.leave();
    if (walk_.empty()) start();
    walk_.ensureOpen(kNothingMore);
    for (size_t k = walk_.size(); k < chain_.size(); ++k) enter(chain_[k]);
    return walk_.dir(0);
  }

  // Lets go of every folder: after a question, which may have waited long,
  // each is reached afresh.
  void forget() {
    while (!walk_.empty()) walk_.leave();
  }

 private:
  struct Level {
    fs::LevelFolders<1> folders;
    FolderIndex folder = kNoFolder;
  };

  // The root, opened by the resolution, must be the one compared.
  void start() {
    const FolderPair& root = table_[chain_[0]];
    if (fs::idOf(root_) != root.id(side_)) {
      support::throwError("folder moved or replaced since it was compared", root_.path());
    }
    Level level;
    level.folders.dir[0] = std::shared_ptr<const fs::Dir>(std::shared_ptr<void>(), &root_);
    level.folder = chain_[0];
    walk_.start(std::move(level), {root_.path()});
  }

  void enter(FolderIndex folder) {
    const FolderPair& pair = table_[folder];
    const std::string& name = pair.name(side_);
    Level level;
    level.folder = folder;
    level.folders.name[0] = name;
    level.folders.id[0] = pair.id(side_);
    level.folders.dir[0] = std::make_shared<const fs::Dir>(
        fs::enterDirAt(walk_.dir(0), name, fs::joinPath(walk_.path(0), name), pair.id(side_)));
    walk_.enter(std::move(level), kNothingMore);
  }

  static constexpr auto kNothingMore = [](size_t) {};

  const FolderTable& table_;
  Side side_;
  const fs::Dir& root_;
  fs::DeepWalk<Level, 1> walk_{"resolved"};
  std::vector<FolderIndex> chain_;
};

// The paths of one folder pair, made once for the records of that pair.
struct PairPaths {
  FolderIndex folder = kNoFolder;
  std::string from, to;
  std::vector<std::string> toNames;  // below TO's root, for the backup store
};

// The resolution's view of the two trees.
struct Trees {
  const MergeOptions& o;
  RunState& state;
  const FolderTable& table;
  FolderReach from;
  FolderReach to;
  backup::Backups backups;
  backup::SaveLines lines;
  PairPaths paths;
  FolderTimes times{0};  // of the TO folders whose entries change; sized by mergetrees
  // A question may wait for a long time, and the trees may change meanwhile:
  // after one, every folder is reached afresh from its root.
  void forget() {
    from.forget();
    to.forget();
  }
  // The paths of folder pair `folder`.
  const PairPaths& pathsOf(FolderIndex folder) {
    if (paths.folder != folder) {
      paths.folder = folder;
      paths.from = table.path(folder, Side::from);
      paths.to = table.path(folder, Side::to);
      paths.toNames = table.namesBelowRoot(folder, Side::to);
    }
    return paths;
  }
  FolderReach& side(Side s) { return s == Side::from ? from : to; }
};

// An item as the resolution reaches it: its folder, its name and its path.
struct Entry {
  const fs::Dir& dir;
  const std::string& name;
  const std::string& path;
};

void error(RunState& state, const std::string& message, const std::string& path,
           const support::Failure& f);
void resolveUniqueFrom(const std::string& name, FolderIndex folder, Trees& t);

// The item now; a status that cannot be read is a failure.
Item itemAt(const Entry& e) {
  const std::optional<fs::Status> st = fs::lstatAtIfAny(e.dir, e.name, e.path);
  if (!st) return {Kind::other, false, true, {}};
  switch (st->kind) {
    case fs::Kind::link:
      return {Kind::file, true, false, *st};
    case fs::Kind::file:
      return {Kind::file, false, false, *st};
    case fs::Kind::folder:
      return {Kind::folder, false, false, *st};
    case fs::Kind::other:
      break;
  }
  return {Kind::other, false, false, *st};
}

// The item `name` of folder pair `folder` on one side, its failure (a
// status, or a folder on the way that cannot be reached) reported. Each
// item's resolution begins here: once the output has failed, the run stops
// before the next item, never in the middle of one.
Item inspect(Trees& t, Side side, FolderIndex folder, const std::string& name,
             const std::string& path) {
  support::checkOutput();
  try {
    return itemAt({t.side(side).at(folder), name, path});
  } catch (const support::Failure& f) {
    error(t.state, "examining item: skipped", path, f);
    t.times.changed(folder, false);
    return {Kind::unreadable, false, false, {}};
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

// How a change ended: not asked for (a no), failed, made, or passed over
// with nothing changed (an item of another kind found when it was made).
enum class Outcome { declined, failed, done, passedOver };

// One change: asked about unless -auto, then its actions in order; the first
// that fails abandons the rest. The actions are told whether a question was
// asked (what was read before it may have changed meanwhile), and give false
// when they pass the item over untouched.
// The change is of an entry of TO's folder of pair `folder`.
template <typename Actions>
Outcome decide(Trees& t, FolderIndex folder, const std::string& prompt, const char* query,
               const std::string& filename, const std::string& errmessage,
               const std::string& errpath, Actions actions) {
  const bool asked = !t.o.doauto;
  if (asked) {
    if (!askuser(t.state, prompt, query, filename)) {
      t.times.changed(folder, false);
      return Outcome::declined;
    }
    t.forget();
  }
  Outcome outcome = Outcome::done;
  try {
    if (!actions(asked)) outcome = Outcome::passedOver;
  } catch (const support::Failure& f) {
    error(t.state, errmessage, errpath, f);
    outcome = Outcome::failed;
  }
  reportLeftTemporaries(t.state);
  if (outcome != Outcome::passedOver) t.times.changed(folder, outcome == Outcome::done);
  return outcome;
}

// A change that is made, or fails: true when every action succeeded.
template <typename Actions>
bool change(Trees& t, FolderIndex folder, const std::string& prompt, const char* query,
            const std::string& filename, const std::string& errmessage, const std::string& errpath,
            Actions actions) {
  return decide(t, folder, prompt, query, filename, errmessage, errpath, actions) == Outcome::done;
}

void succeeded(RunState& state, Changed item, Change how, const char* text,
               const std::string& path) {
  ++state.countresolve(item, how);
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
void copyFolder(const Entry& from, const Entry& to, const Trees& t, bool& errorsReported) {
  copier::copytreeAt(from.dir, from.name, from.path, to.dir, to.name, to.path, errorsReported,
                     copier::OnFailure::skipItem,
                     t.o.skipcruft ? copier::Cruft::leaveOut : copier::Cruft::copy);
}

// A FROM file or link copied to TO, with what the resolution read of both.
void copyFile(const Entry& from, const Entry& to, const copier::CopyKnown& known) {
  copier::copyfile(from.dir, from.name, from.path, to.dir, to.name, to.path, known);
}

// What is known of a TO item replaced by a copy: as it was read, or gone.
copier::CopyKnown replacing(fs::Kind fromKind, const fs::Status* to) {
  copier::CopyKnown known{fromKind};
  if (to) {
    known.to = copier::CopyKnown::To::present;
    known.toStatus = *to;
  } else {
    known.to = copier::CopyKnown::To::absent;
  }
  return known;
}

// Saves the TO item of folder pair `folder`, as it was read.
void backupItem(Trees& t, FolderIndex folder, const Entry& e, const fs::Status& status) {
  backup::backupitem(t.state.backup, {e.dir, e.name, e.path, t.pathsOf(folder).toNames, &status},
                     t.o.toroot, t.backups, t.lines);
}

// Saves the TO file of folder pair `folder` that the walk stamped; its status
// read after the copy goes to `seen`.
void backupStamped(Trees& t, FolderIndex folder, const Entry& e, const fs::Stamp& stamp,
                   fs::Status& seen) {
  backup::Saved item{e.dir, e.name, e.path, t.pathsOf(folder).toNames};
  item.stamp = stamp;
  item.seen = &seen;
  backup::backupitem(t.state.backup, item, t.o.toroot, t.backups, t.lines);
}

fs::Kind kindOf(const Item& item) {
  return item.link ? fs::Kind::link : item.kind == Kind::folder ? fs::Kind::folder : fs::Kind::file;
}

// Whether the resolution of a differing pair can go by what the walk read of
// its files, their stamps, each checked by the copy that reads it: in a run
// that asks nothing, of files (links are read whole anyway), where nothing of
// the run itself has changed TO since (a restore's rollback of additions may
// have removed the TO side). Then TO's file is read only by its save, which
// gives the status its replacement needs; without a save, it is read here.
enum class ByStamps { no, fromOnly, both };

ByStamps byStamps(const DiffRecord& d, const DiffStamps* stamps, const Trees& t) {
  if (!stamps || d.kind != fs::Kind::file || !t.o.doauto) return ByStamps::no;
  if (t.o.dorestore || t.backups == backup::Backups::off) return ByStamps::fromOnly;
  return ByStamps::both;
}

// Writing FROM's spelling beside TO's would make a second item. Names that
// differ only in letter case (a TO that ignores case) are one item: it is
// replaced in place.
void replaceFile(const DiffRecord& d, const Entry& from, const Entry& to, const fs::Status& old,
                 const fs::Stamp* fromStamp) {
  const bool spellings = d.namefrom != d.nameto() && sameForm(d.namefrom, d.nameto());
  if (spellings) removeFile(to);
  copier::CopyKnown known = replacing(d.kind, spellings ? nullptr : &old);
  if (fromStamp) known.fromStamp = *fromStamp;
  copyFile(from, to, known);
}

// Step 1: same-named files or links that differ.
void resolveDiffs(const std::vector<DiffRecord>& diffs, const std::vector<DiffStamps>& stamps,
                  Trees& t) {
  for (size_t k = 0; k < diffs.size(); ++k) {
    const DiffRecord& d = diffs[k];
    const PairPaths& paths = t.pathsOf(d.folder);
    support::statusline::item(paths.from, d.namefrom);
    const std::string pathfrom = fs::joinPath(paths.from, d.namefrom);
    const std::string pathto = fs::joinPath(paths.to, d.nameto());
    const ByStamps by = byStamps(d, k < stamps.size() ? &stamps[k] : nullptr, t);
    Item now;
    if (by == ByStamps::both) {
      support::checkOutput();  // as inspect does before each item
    } else {
      // What is there now counts: a restore's rollback of additions may
      // have removed the TO side after the comparison.
      now = inspect(t, Side::to, d.folder, d.nameto(), pathto);
      if (now.kind == Kind::unreadable) continue;
      if (now.missing) {
        resolveUniqueFrom(d.namefrom, d.folder, t);
        continue;
      }
    }
    const std::string prompt =
        format("[%s] differs by %s in\n\tFROM dir [%s]\n\tTO dir   [%s]", d.namefrom, d.why,
               t.pathsOf(d.folder).from, t.pathsOf(d.folder).to);
    const bool done = change(t, d.folder, prompt, "use FROM version?", d.namefrom,
                             "copying same file: skipped FROM", pathfrom, [&](bool asked) {
                               const Entry to{t.to.at(d.folder), d.nameto(), pathto};
                               const Entry from{t.from.at(d.folder), d.namefrom, pathfrom};
                               const fs::Stamp* fromStamp =
                                   by == ByStamps::no ? nullptr : &stamps[k].from;
                               if (by == ByStamps::both) {
                                 fs::Status seen;
                                 backupStamped(t, d.folder, to, stamps[k].to, seen);
                                 replaceFile(d, from, to, seen, fromStamp);
                                 return true;
                               }
                               // After a question the item is read again.
                               const Item item = asked ? itemAt(to) : now;
                               if (item.missing) support::throwOsError("lstat", pathto, ENOENT);
                               backupItem(t, d.folder, to, item.status);
                               replaceFile(d, from, to, item.status, fromStamp);
                               return true;
                             });
    if (done) {
      succeeded(t.state, Changed::files, Change::replaced, "replaced same file, using FROM",
                pathfrom);
    }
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
      const PairPaths& paths = t.pathsOf(g.folder);
      support::statusline::item(paths.to, name);
      const std::string pathto = fs::joinPath(paths.to, name);
      const Item now = inspect(t, Side::to, g.folder, name, pathto);
      if (now.kind == Kind::unreadable) continue;
      if (now.kind == Kind::other) {
        trace(1, "ignored unknown type, TO:", shownPath(pathto));
        continue;
      }
      const bool file = now.kind == Kind::file;
      const std::string prompt =
          file ? format("[%s] is unique file in\n\tTO dir [%s]", name, paths.to)
               : format("[%s] is unique dir in\n\tTO dir [%s]", name, paths.to);
      const bool done = change(t, g.folder, prompt, "delete from TO tree?", name,
                               file ? "removing TO file: skipped" : "removing TO dir: skipped",
                               pathto, [&](bool asked) {
                                 const Entry to{t.to.at(g.folder), name, pathto};
                                 if (!asked && file && !now.link) {
                                   // Read once: its save checks it against that.
                                   fs::Status seen;
                                   backupStamped(t, g.folder, to, fs::stampOf(now.status), seen);
                                   removeFile(to);
                                   return true;
                                 }
                                 const Item item = asked ? itemAt(to) : now;
                                 if (item.missing) support::throwOsError("lstat", pathto, ENOENT);
                                 backupItem(t, g.folder, to, item.status);
                                 file ? removeFile(to) : removeFolder(to);
                                 return true;
                               });
      if (!done) continue;
      if (file) {
        succeeded(t.state, Changed::files, Change::deleted, "removed old TO file,", pathto);
      } else {
        succeeded(t.state, Changed::folders, Change::deleted, "removed old TO dir,", pathto);
      }
    }
  }
}

// An item that TO lacks: FROM's item is copied in under FROM's spelling.
void resolveUniqueFrom(const std::string& name, FolderIndex folder, Trees& t) {
  const PairPaths& paths = t.pathsOf(folder);
  const std::string pathfrom = fs::joinPath(paths.from, name);
  const std::string pathto = fs::joinPath(paths.to, name);
  const Item now = inspect(t, Side::from, folder, name, pathfrom);
  if (now.kind == Kind::unreadable) return;
  if (now.kind == Kind::other) {
    trace(1, "ignored unknown type, FROM:", shownPath(pathfrom));
    return;
  }
  const bool file = now.kind == Kind::file;
  const std::string prompt =
      file ? format("[%s] is unique file in\n\tFROM dir [%s]", name, paths.from)
           : format("[%s] is unique dir in\n\tFROM dir [%s]", name, paths.from);
  const bool done = change(
      t, folder, prompt, "copy to TO tree?", name,
      file ? "copying FROM file: skipped" : "copying FROM dir: skipped", pathfrom, [&](bool asked) {
        const Entry from{t.from.at(folder), name, pathfrom};
        const Entry to{t.to.at(folder), name, pathto};
        backup::noteaddition(t.state.backup, pathto, t.o.toroot, t.backups);
        if (file) {
          // A link or file as read, unless a question let it change. TO had
          // no such item; one made since would be replaced as a copy
          // replaces any file (a folder refuses it).
          copier::CopyKnown known{asked ? std::nullopt : std::optional(kindOf(now))};
          known.to = copier::CopyKnown::To::absent;
          // Read once: the copy checks it against that.
          if (!asked && !now.link) known.fromStamp = fs::stampOf(now.status);
          copyFile(from, to, known);
        } else {
          copyFolder(from, to, t, t.state.copyErrorsReported);
        }
        return true;
      });
  if (!done) return;
  if (file) {
    succeeded(t.state, Changed::files, Change::created, "copied new FROM file,", pathfrom);
  } else {
    succeeded(t.state, Changed::folders, Change::created, "copied new FROM dir,", pathfrom);
  }
}

// Step 3: items only FROM has; each takes FROM's spelling in TO.
void resolveUniqueFroms(const std::vector<UniqueGroup>& groups, Trees& t) {
  for (const UniqueGroup& g : groups) {
    for (const std::string& name : g.names) {
      support::statusline::item(t.pathsOf(g.folder).from, name);
      resolveUniqueFrom(name, g.folder, t);
    }
  }
}

void ignoredUnknowns(const std::string& pathfrom, const std::string& pathto) {
  trace(1, "ignored unknown types, FROM:", shownPath(pathfrom), "TO:", shownPath(pathto));
}

// The links case of a mixed pair: TO's item goes, FROM's item takes its
// place. False, with nothing changed, when TO's item is of another kind.
bool replaceLinkMix(const Entry& from, const Item& fromItem, const Entry& to, const Item& toItem,
                    FolderIndex folder, Trees& t) {
  if (toItem.kind == Kind::other) return false;
  backupItem(t, folder, to, toItem.status);
  toItem.kind == Kind::file ? removeFile(to) : removeFolder(to);
  switch (fromItem.kind) {
    case Kind::file:
      copyFile(from, to, replacing(kindOf(fromItem), nullptr));
      break;
    case Kind::folder:
      copyFolder(from, to, t, t.state.copyErrorsReported);
      break;
    case Kind::other:
    case Kind::unreadable:
      support::throwError("Unknown FROM not copied", from.path);
  }
  return true;
}

void resolveMix(const MixRecord& m, Trees& t) {
  const PairPaths& paths = t.pathsOf(m.folder);
  support::statusline::item(paths.from, m.namefrom);
  const std::string pathfrom = fs::joinPath(paths.from, m.namefrom);
  const std::string pathto = fs::joinPath(paths.to, m.nameto);
  const Item from = inspect(t, Side::from, m.folder, m.namefrom, pathfrom);
  const Item to = inspect(t, Side::to, m.folder, m.nameto, pathto);
  if (from.kind == Kind::unreadable || to.kind == Kind::unreadable) return;
  if (to.missing) {  // gone since the comparison, as in resolveDiffs
    resolveUniqueFrom(m.namefrom, m.folder, t);
    return;
  }
  auto prompt = [&](Pattern<3> pattern) {
    return format(pattern, m.namefrom, t.pathsOf(m.folder).from, t.pathsOf(m.folder).to);
  };
  // The items as read, or read again after a question.
  auto fromEntry = [&] { return Entry{t.from.at(m.folder), m.namefrom, pathfrom}; };
  auto toEntry = [&] { return Entry{t.to.at(m.folder), m.nameto, pathto}; };
  auto fresh = [](bool asked, const Entry& e, const Item& was) { return asked ? itemAt(e) : was; };
  if (from.link || to.link) {
    const Outcome outcome =
        decide(t, m.folder, prompt("[%s] is mixed with links in\n\tFROM dir [%s]\n\tTO dir   [%s]"),
               "use FROM version dir?", m.namefrom, "replacing item with FROM item: skipped",
               pathfrom, [&](bool asked) {
                 const Entry source = fromEntry();
                 const Entry target = toEntry();
                 return replaceLinkMix(source, fresh(asked, source, from), target,
                                       fresh(asked, target, to), m.folder, t);
               });
    if (outcome == Outcome::done) {
      succeeded(t.state, Changed::files, Change::replaced,
                "replaced links mixed-type target, using FROM", pathfrom);
    } else if (outcome == Outcome::passedOver) {
      ignoredUnknowns(pathfrom, pathto);
    }
  } else if (from.kind == Kind::folder && to.kind == Kind::file) {
    if (change(t, m.folder, prompt("[%s] is mixed dir/file in\n\tFROM dir [%s]\n\tTO dir   [%s]"),
               "use FROM version dir?", m.namefrom, "replacing file with FROM dir: skipped",
               pathfrom, [&](bool asked) {
                 const Entry target = toEntry();
                 backupItem(t, m.folder, target, fresh(asked, target, to).status);
                 removeFile(target);
                 copyFolder(fromEntry(), target, t, t.state.copyErrorsReported);
                 return true;
               })) {
      succeeded(t.state, Changed::files, Change::replaced, "replaced file with dir, using FROM",
                pathfrom);
    }
  } else if (from.kind == Kind::file && to.kind == Kind::folder) {
    if (change(t, m.folder, prompt("[%s] is mixed file/dir in\n\tFROM dir [%s]\n\tTO dir   [%s]"),
               "use FROM version file?", m.namefrom, "replacing dir with FROM file: skipped",
               pathfrom, [&](bool asked) {
                 const Entry target = toEntry();
                 backupItem(t, m.folder, target, fresh(asked, target, to).status);
                 removeFolder(target);
                 copyFile(fromEntry(), target,
                          replacing(asked ? fs::Kind::file : kindOf(from), nullptr));
                 return true;
               })) {
      succeeded(t.state, Changed::folders, Change::replaced, "replaced dir with file, using FROM",
                pathfrom);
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
      const std::string pathto = fs::joinPath(t.pathsOf(g.folder).to, name);
      try {
        const Entry to{t.to.at(g.folder), name, pathto};
        // A folder of that name is nothing a copy makes: left alone; one gone
        // since the comparison needs nothing more.
        const Item item = itemAt(to);
        if (item.missing || item.kind == Kind::folder) continue;
        removeFile(to);
        t.times.changed(g.folder, true);
        trace(1, "removed the leftover of an interrupted copy,", shownPath(pathto));
      } catch (const support::Failure& f) {
        error(t.state, "removing the leftover of an interrupted copy:", pathto, f);
        t.times.changed(g.folder, false);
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
  const backup::Backups backups = o.dobackup ? backup::Backups::on : backup::Backups::off;
  const backup::SaveLines lines = o.quiet ? backup::SaveLines::once : backup::SaveLines::each;
  Trees t{o,
          state,
          diffs.folders,
          {diffs.folders, Side::from, *fromRoot},
          {diffs.folders, Side::to, *toRoot},
          backups,
          lines,
          {}};
  t.times = FolderTimes(diffs.folders.size());
  if (o.dorestore) {
    const backup::RemovedCounts removed = backup::removeprioradds(
        state.backup, o.fromroot, o.toroot, backups, lines, &*fromRoot, &*toRoot);
    state.countresolve(Changed::files, Change::deleted) = removed.files;
    state.countresolve(Changed::folders, Change::deleted) = removed.folders;
    trace(1, backup::indent1 + "removed " + std::to_string(removed.files) + "/" +
                 std::to_string(removed.folders) + " files/dirs listed in __added__.txt");
  }
  reportLeftTemporaries(state);  // of the rollback's saves
  removeLeftovers(diffs.leftovers, t);
  resolveDiffs(diffs.diffs, diffs.stamps, t);
  resolveUniqueTos(diffs.uniques.to, t);
  resolveUniqueFroms(diffs.uniques.from, t);
  for (const MixRecord& m : diffs.mixes) resolveMix(m, t);
  // A restore's FROM is a run folder of the backup store, whose folders have
  // the times of the saves, not TO's old ones: its folders keep theirs.
  if (!o.dorestore) {
    t.times.apply(t.table, [&t](FolderIndex folder) -> const fs::Dir& { return t.to.at(folder); });
  }
}

}  // namespace engine
