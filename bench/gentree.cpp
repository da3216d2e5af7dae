// gentree: makes and changes sample folder trees for the benchmarks.
//
//   gentree make DIR [--files 58000] [--folders 3000] [--nonascii 3] [--seed 1]
//                    [--redate SECONDS]
//   gentree mutate DIR [--seed 2]
//
// `make` builds a tree shaped like a personal archive: folders of varied depth
// (up to 8 below DIR) and fan-out, small files, a few non-ASCII names (some
// in decomposed form), a few relative symlinks (some dangling), a few
// platform metadata files, and fixed modification times. `mutate` applies a
// small change set to such a tree. `--redate` moves the time of every file
// of the tree by SECONDS: the same tree, each file differing in time only (a
// re-dated archive). The result depends on the seed alone, never
// on the clock or on the order in which the file system lists a folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// --- Random numbers ------------------------------------------------------------

// SplitMix64: small, fast and the same on every platform and library.
struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A whole number in [0, n); n > 0.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  // A number in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }
};

// --- Failures --------------------------------------------------------------------

[[noreturn]] void fail(const char* op, const std::string& path) {
  std::fprintf(stderr, "gentree: %s %s: %s\n", op, path.c_str(), std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr,
               "gentree: %s\n"
               "usage: gentree make DIR [--files N] [--folders N] [--nonascii PERCENT] [--seed S]\n"
               "                        [--redate SECONDS]\n"
               "       gentree mutate DIR [--seed S]\n",
               message);
  std::exit(2);
}

// --- Names -----------------------------------------------------------------------

constexpr const char* kFileWords[] = {
    "notes", "report", "photo",  "draft",  "invoice",  "letter", "scan",   "track",  "backup",
    "todo",  "data",   "slides", "recipe", "map",      "budget", "diary",  "sketch", "minutes",
    "IMG",   "DSC",    "README", "Thesis", "Contract", "plan",   "readme", "index",  "song"};
constexpr const char* kFolderWords[] = {
    "Documents", "Photos",  "Music",  "projects", "2019",    "2020",   "2021",   "misc",
    "work",      "family",  "travel", "taxes",    "src",     "old",    "drafts", "scans",
    "letters",   "archive", "books",  "videos",   "Holiday", "Camera", "School", "Recipes"};
constexpr const char* kExtensions[] = {".txt", ".jpg",  ".pdf",  ".md",  ".csv", ".png", ".doc",
                                       ".mp3", ".html", ".json", ".xml", ".jpg", ".txt", ""};
constexpr const char* kSeparators[] = {"_", " ", "-", "_"};

// Composed (NFC) Latin names with accents.
constexpr const char* kAccented[] = {"café",   "Müller", "niño",    "résumé",
                                     "Zürich", "Kraków", "señales", "Ærøskøbing",
                                     "façade", "naïve",  "Škoda",   "Łódź"};
// The same kind of names in decomposed form (NFD): base letters and combining
// marks, as some file systems store them.
constexpr const char* kDecomposed[] = {
    "cafe\u0301",                      // café
    "Mu\u0308ller",                    // Müller
    "nin\u0303o",                      // niño
    "re\u0301sume\u0301",              // résumé
    "fac\u0327ade",                    // façade
    "\u1109\u1161\u110c\u1175\u11ab",  // Korean "photo", as jamo
};
constexpr const char* kCjk[] = {"写真", "日本語", "資料",     "文件夹",
                                "音楽", "旅行",   "会議メモ", "사진"};

// Share of non-ASCII name stems; --nonascii sets it.
double nonAsciiShare = 0.03;
// Seconds added to the time of every file made.
time_t redateSeconds = 0;

// A name stem: mostly an ASCII word, about 3% non-ASCII by default.
std::string stem(Rng& rng, bool folder) {
  if (rng.chance(nonAsciiShare)) {
    const double r = rng.unit();
    if (r < 0.45) return rng.pick(kAccented);
    if (r < 0.70) return rng.pick(kDecomposed);
    return rng.pick(kCjk);
  }
  return folder ? rng.pick(kFolderWords) : rng.pick(kFileWords);
}

// `serial` is unique over the tree, which keeps names unique in every folder.
std::string fileName(Rng& rng, size_t serial) {
  std::string name = stem(rng, false);
  name += rng.pick(kSeparators);
  name += std::to_string(serial);
  name += rng.pick(kExtensions);
  return name;
}

std::string folderName(Rng& rng, size_t serial) {
  std::string name = stem(rng, true);
  name += rng.pick(kSeparators);
  name += std::to_string(serial);
  return name;
}

// --- Contents and times ------------------------------------------------------------

// Whole-second times from 2020 to 2022, and a later span for changed items.
constexpr time_t kMakeEpoch = 1577836800;    // 2020-01-01
constexpr time_t kMutateEpoch = 1700000000;  // 2023-11-14
constexpr time_t kThreeYears = 3 * 365 * 86400;

struct timespec someTime(Rng& rng, time_t epoch, time_t span) {
  struct timespec t;
  t.tv_sec = epoch + static_cast<time_t>(rng.below(static_cast<size_t>(span)));
  t.tv_nsec = static_cast<long>(rng.below(1000000000));
  return t;
}

// A few bytes to a few KB, evenly spread on a log scale; a few empty files.
size_t someSize(Rng& rng) {
  if (rng.chance(0.01)) return 0;
  return static_cast<size_t>(std::exp(rng.unit() * std::log(6000.0)));
}

// Printable text with line ends, from the generator.
std::string someContent(Rng& rng, size_t size) {
  std::string text(size, '\0');
  for (size_t k = 0; k < size; k += 8) {
    uint64_t bits = rng.next();
    for (size_t j = k; j < std::min(size, k + 8); ++j, bits >>= 8) {
      text[j] = (j % 64 == 63) ? '\n' : static_cast<char>(' ' + (bits & 0xff) % 95);
    }
  }
  return text;
}

// --- File-system steps ---------------------------------------------------------------

void setTimes(const std::string& path, const struct timespec& mtime) {
  const struct timespec times[2] = {mtime, mtime};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    fail("utimensat", path);
  }
}

void writeFile(const std::string& path, const std::string& content, const struct timespec& mtime) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open", path);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) fail("write", path);
    done += static_cast<size_t>(n);
  }
  const struct timespec times[2] = {mtime, mtime};
  if (::futimens(fd, times) != 0) fail("futimens", path);
  if (::close(fd) != 0) fail("close", path);
}

void makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) fail("mkdir", path);
}

void makeLink(const std::string& target, const std::string& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0) fail("symlink", path);
}

// The entry names of a folder in byte order, so that nothing depends on the
// listing order of the file system.
std::vector<std::string> sortedNames(const std::string& path) {
  DIR* dp = ::opendir(path.c_str());
  if (!dp) fail("opendir", path);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dp)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(dp);
  std::sort(names.begin(), names.end());
  return names;
}

struct stat lstatOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) fail("lstat", path);
  return st;
}

// Removes a folder and everything in it; gives the number of items removed.
size_t removeTree(const std::string& path) {
  size_t count = 0;
  for (const std::string& name : sortedNames(path)) {
    const std::string item = path + "/" + name;
    if (S_ISDIR(lstatOf(item).st_mode)) {
      count += removeTree(item);
    } else {
      if (::unlink(item.c_str()) != 0) fail("unlink", item);
      ++count;
    }
  }
  if (::rmdir(path.c_str()) != 0) fail("rmdir", path);
  return count + 1;
}

std::string parentOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// --- make ------------------------------------------------------------------------------

constexpr int kMaxDepth = 8;

struct FolderPlan {
  std::string path;  // DIR for the root
  std::string name;
  int depth = 0;
  size_t parent = 0;
  std::vector<size_t> subfolders;
  std::vector<size_t> files;  // regular files, indexes into the file plans
};

struct FilePlan {
  size_t folder;
  std::string name;
};

// The folders, root first, each after its parent. Parents are drawn from all
// folders, from the newest few (long chains) or from the first few (a wide
// top), which gives varied depth and fan-out.
std::vector<FolderPlan> planFolders(Rng& rng, const std::string& root, size_t count) {
  std::vector<FolderPlan> folders(1);
  folders[0].path = root;
  for (size_t k = 1; k < count; ++k) {
    const double r = rng.unit();
    size_t parent;
    if (r < 0.40) {
      parent = rng.below(folders.size());
    } else if (r < 0.80) {
      const size_t recent = std::min<size_t>(folders.size(), 6);
      parent = folders.size() - 1 - rng.below(recent);
    } else {
      parent = rng.below(std::min<size_t>(folders.size(), 10));
    }
    if (folders[parent].depth >= kMaxDepth) {
      // A chain at the bottom goes on from one of its upper levels instead.
      const int level = 3 + static_cast<int>(rng.below(kMaxDepth - 3));
      while (folders[parent].depth > level) parent = folders[parent].parent;
    }
    FolderPlan f;
    f.name = folderName(rng, k);
    f.path = folders[parent].path + "/" + f.name;
    f.depth = folders[parent].depth + 1;
    f.parent = parent;
    folders[parent].subfolders.push_back(folders.size());
    folders.push_back(std::move(f));
  }
  return folders;
}

// Heavy-tailed weights: most folders hold a few files, some hold hundreds,
// and a few hold none.
std::vector<double> cumulativeWeights(Rng& rng, size_t count) {
  std::vector<double> sums(count);
  double total = 0;
  for (size_t k = 0; k < count; ++k) {
    if (k == 0 || !rng.chance(0.05)) total += std::exp(rng.unit() * 5.0);
    sums[k] = total;
  }
  return sums;
}

size_t weightedFolder(Rng& rng, const std::vector<double>& sums) {
  const double at = rng.unit() * sums.back();
  return static_cast<size_t>(std::upper_bound(sums.begin(), sums.end(), at) - sums.begin());
}

// A relative link text: a file of the same or the parent folder, a sibling
// folder, or (about a third) a name that does not exist.
std::string linkTarget(Rng& rng, const std::vector<FolderPlan>& folders,
                       const std::vector<FilePlan>& files, size_t folder, size_t serial) {
  const FolderPlan& here = folders[folder];
  const FolderPlan& up = folders[here.parent];
  const double r = rng.unit();
  if (r < 0.35 && !here.files.empty()) return files[here.files[rng.below(here.files.size())]].name;
  if (r < 0.55 && folder != 0 && !up.files.empty()) {
    return "../" + files[up.files[rng.below(up.files.size())]].name;
  }
  if (r < 0.67 && folder != 0 && up.subfolders.size() > 1) {
    return "../" + folders[up.subfolders[rng.below(up.subfolders.size())]].name;
  }
  if (rng.chance(0.5)) return "missing_" + std::to_string(serial) + ".txt";
  return "../gone/" + std::to_string(serial);
}

// True when `name` is taken by a subfolder of `folder`: a file without an
// extension can meet a folder of the same stem and number.
bool namesSubfolder(const std::vector<FolderPlan>& folders, size_t folder,
                    const std::string& name) {
  for (size_t sub : folders[folder].subfolders) {
    if (folders[sub].name == name) return true;
  }
  return false;
}

struct MakeCounts {
  size_t files = 0, links = 0, cruft = 0, nonascii = 0, bytes = 0;
};

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// Metadata files such as other platforms leave behind, for -skipcruft.
size_t makeCruft(Rng& rng, const std::vector<FolderPlan>& folders, size_t budget) {
  size_t made = 0;
  for (const FolderPlan& f : folders) {
    if (made == budget) break;
    const char* name = nullptr;
    if (rng.chance(0.03))
      name = ".DS_Store";
    else if (rng.chance(0.01))
      name = "Thumbs.db";
    if (!name) continue;
    writeFile(f.path + "/" + name, someContent(rng, 64 + rng.below(4000)),
              someTime(rng, kMakeEpoch, kThreeYears));
    ++made;
  }
  return made;
}

void setFolderTimes(Rng& rng, const std::vector<FolderPlan>& folders) {
  for (const FolderPlan& f : folders) setTimes(f.path, someTime(rng, kMakeEpoch, kThreeYears));
}

MakeCounts makeTree(const std::string& root, size_t filecount, size_t foldercount, uint64_t seed) {
  Rng rng{seed};
  std::vector<FolderPlan> folders = planFolders(rng, root, std::max<size_t>(foldercount, 1));
  for (size_t k = 1; k < folders.size(); ++k) makeFolder(folders[k].path);

  MakeCounts counts;
  counts.cruft = makeCruft(rng, folders, filecount / 50);
  const size_t items = filecount - counts.cruft;
  const std::vector<double> sums = cumulativeWeights(rng, folders.size());
  std::vector<FilePlan> files;
  std::vector<std::pair<size_t, size_t>> links;  // folder, serial
  for (size_t k = 0; k < items; ++k) {
    const size_t folder = weightedFolder(rng, sums);
    if (rng.chance(0.01)) {
      links.emplace_back(folder, k);
      continue;
    }
    FilePlan plan{folder, fileName(rng, k)};
    if (namesSubfolder(folders, folder, plan.name)) plan.name += ".dat";
    const std::string content = someContent(rng, someSize(rng));
    struct timespec mtime = someTime(rng, kMakeEpoch, kThreeYears);
    mtime.tv_sec += redateSeconds;
    writeFile(folders[folder].path + "/" + plan.name, content, mtime);
    counts.bytes += content.size();
    counts.nonascii += !isAscii(plan.name);
    folders[folder].files.push_back(files.size());
    files.push_back(std::move(plan));
  }
  for (const auto& [folder, serial] : links) {
    const std::string path = folders[folder].path + "/link_" + std::to_string(serial);
    makeLink(linkTarget(rng, folders, files, folder, serial), path);
    setTimes(path, someTime(rng, kMakeEpoch, kThreeYears));
  }
  setFolderTimes(rng, folders);
  for (const FolderPlan& f : folders) counts.nonascii += !isAscii(f.name);
  counts.files = files.size();
  counts.links = links.size();
  return counts;
}

// Creates DIR when missing; refuses one that holds anything.
void prepareRoot(const std::string& root) {
  if (::mkdir(root.c_str(), 0755) == 0) return;
  if (errno != EEXIST) fail("mkdir", root);
  if (!sortedNames(root).empty()) {
    std::fprintf(stderr, "gentree: %s exists and is not empty\n", root.c_str());
    std::exit(1);
  }
}

// --- mutate ---------------------------------------------------------------------------

struct Inventory {
  std::vector<std::string> files;    // regular files
  std::vector<std::string> folders;  // below the root
  std::vector<size_t> sizes;         // items inside each folder, all levels
  std::vector<int> depths;
};

// Lists the tree in sorted order; gives the number of items below `path`.
size_t takeInventory(const std::string& path, int depth, Inventory& inv) {
  size_t count = 0;
  for (const std::string& name : sortedNames(path)) {
    const std::string item = path + "/" + name;
    const mode_t kind = lstatOf(item).st_mode & S_IFMT;
    ++count;
    if (kind == S_IFREG) inv.files.push_back(item);
    if (kind != S_IFDIR) continue;
    const size_t slot = inv.folders.size();
    inv.folders.push_back(item);
    inv.sizes.push_back(0);
    inv.depths.push_back(depth + 1);
    inv.sizes[slot] = takeInventory(item, depth + 1, inv);
    count += inv.sizes[slot];
  }
  return count;
}

// Draws up to `count` distinct items of `pool` that `taken` does not hold yet.
std::vector<std::string> drawDistinct(Rng& rng, const std::vector<std::string>& pool, size_t count,
                                      std::set<std::string>& taken) {
  std::vector<std::string> out;
  for (size_t tries = 0; out.size() < count && tries < 100 * count + 100; ++tries) {
    if (pool.empty()) break;
    const std::string& item = pool[rng.below(pool.size())];
    if (taken.insert(item).second) out.push_back(item);
  }
  return out;
}

bool isInside(const std::string& item, const std::string& folder) {
  return item.size() > folder.size() && item.compare(0, folder.size(), folder) == 0 &&
         item[folder.size()] == '/';
}

// A folder two or more levels down with a small subtree, or "" for none.
std::string pickFolderToDelete(Rng& rng, const Inventory& inv) {
  std::vector<size_t> candidates;
  for (size_t k = 0; k < inv.folders.size(); ++k) {
    if (inv.depths[k] >= 2 && inv.sizes[k] >= 1 && inv.sizes[k] <= 60) candidates.push_back(k);
  }
  if (candidates.empty()) return {};
  return inv.folders[candidates[rng.below(candidates.size())]];
}

template <typename Keep>
void filterInPlace(std::vector<std::string>& items, Keep keep) {
  items.erase(std::remove_if(items.begin(), items.end(), [&](auto& s) { return !keep(s); }),
              items.end());
}

struct MutateCounts {
  size_t changed = 0, added = 0, deleted = 0, newfolders = 0, newfolderfiles = 0;
  std::string deletedfolder;
  size_t deletedfolderitems = 0;
};

constexpr time_t kMutateSpan = 30 * 86400;

void addFile(Rng& rng, const std::string& path, std::set<std::string>& touched) {
  writeFile(path, someContent(rng, someSize(rng)), someTime(rng, kMutateEpoch, kMutateSpan));
  touched.insert(parentOf(path));
}

MutateCounts mutateTree(const std::string& root, uint64_t seed) {
  Rng rng{seed};
  Inventory inv;
  takeInventory(root, 0, inv);
  MutateCounts counts;
  std::set<std::string> touched;  // folders whose entries changed

  counts.deletedfolder = pickFolderToDelete(rng, inv);
  if (!counts.deletedfolder.empty()) {
    const std::string& gone = counts.deletedfolder;
    counts.deletedfolderitems = removeTree(gone) - 1;
    touched.insert(parentOf(gone));
    auto outside = [&](const std::string& s) { return s != gone && !isInside(s, gone); };
    filterInPlace(inv.files, outside);
    filterInPlace(inv.folders, outside);
  }

  std::set<std::string> taken;
  for (const std::string& path : drawDistinct(rng, inv.files, 50, taken)) {
    // Mostly a new size; some keep their size and differ in time only.
    const size_t size = rng.chance(0.7) ? someSize(rng) + 1 : size_t(lstatOf(path).st_size);
    writeFile(path, someContent(rng, size), someTime(rng, kMutateEpoch, kMutateSpan));
    ++counts.changed;
  }
  for (const std::string& path : drawDistinct(rng, inv.files, 20, taken)) {
    if (::unlink(path.c_str()) != 0) fail("unlink", path);
    touched.insert(parentOf(path));
    ++counts.deleted;
  }
  std::vector<std::string> places = inv.folders;
  places.push_back(root);
  const std::string tag = std::to_string(seed);
  for (size_t k = 0; k < 20; ++k) {
    const std::string& folder = places[rng.below(places.size())];
    addFile(rng, folder + "/added_" + tag + "_" + std::to_string(k) + rng.pick(kExtensions),
            touched);
    ++counts.added;
  }
  for (size_t k = 0; k < 2; ++k) {
    const std::string folder =
        places[rng.below(places.size())] + "/new folder " + tag + "_" + std::to_string(k);
    makeFolder(folder);
    touched.insert(parentOf(folder));
    const size_t files = 3 + rng.below(4);
    for (size_t j = 0; j < files; ++j) {
      addFile(rng, folder + "/" + fileName(rng, j), touched);
    }
    ++counts.newfolders;
    counts.newfolderfiles += files;
  }
  for (const std::string& folder : touched)
    setTimes(folder, someTime(rng, kMutateEpoch, kMutateSpan));
  return counts;
}

// --- Command line -----------------------------------------------------------------------

uint64_t numberArg(const std::vector<std::string>& args, size_t& k) {
  if (k + 1 >= args.size()) usage(("missing value after " + args[k]).c_str());
  const std::string& text = args[++k];
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-') {
    usage(("not a whole number: " + text).c_str());
  }
  return value;
}

struct Options {
  std::string mode;
  std::string dir;
  uint64_t files = 58000;
  uint64_t folders = 3000;
  uint64_t seed = 0;  // 0: the mode's default
  uint64_t nonascii = 3;  // percent of names
  uint64_t redate = 0;    // seconds added to every file's time
};

Options parseArgs(const std::vector<std::string>& args) {
  if (args.size() < 2) usage("missing mode or folder");
  Options o;
  o.mode = args[0];
  o.dir = args[1];
  if (o.mode != "make" && o.mode != "mutate") usage("unknown mode");
  while (o.dir.size() > 1 && o.dir.back() == '/') o.dir.pop_back();
  for (size_t k = 2; k < args.size(); ++k) {
    if (args[k] == "--seed") {
      o.seed = numberArg(args, k);
    } else if (o.mode == "make" && args[k] == "--files") {
      o.files = numberArg(args, k);
    } else if (o.mode == "make" && args[k] == "--folders") {
      o.folders = numberArg(args, k);
    } else if (o.mode == "make" && args[k] == "--redate") {
      o.redate = numberArg(args, k);
    } else if (o.mode == "make" && args[k] == "--nonascii") {
      o.nonascii = std::min<uint64_t>(numberArg(args, k), 100);
    } else {
      usage(("unknown option: " + args[k]).c_str());
    }
  }
  if (o.seed == 0) o.seed = o.mode == "make" ? 1 : 2;
  return o;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseArgs(std::vector<std::string>(argv + 1, argv + argc));
  const auto start = std::chrono::steady_clock::now();
  if (o.mode == "make") {
    nonAsciiShare = static_cast<double>(o.nonascii) / 100.0;
    redateSeconds = static_cast<time_t>(o.redate);
    prepareRoot(o.dir);
    const MakeCounts c = makeTree(o.dir, o.files, o.folders, o.seed);
    std::printf(
        "made %s: %zu folders, %zu files, %zu symlinks, %zu metadata files, %zu non-ASCII names, "
        "%zu bytes, in %.2f s\n",
        o.dir.c_str(), static_cast<size_t>(std::max<uint64_t>(o.folders, 1)), c.files, c.links,
        c.cruft, c.nonascii, c.bytes, secondsSince(start));
  } else {
    const MutateCounts c = mutateTree(o.dir, o.seed);
    std::printf(
        "mutated %s: %zu files changed, %zu added, %zu deleted; %zu folders added (%zu files); "
        "folder %s deleted (%zu items), in %.2f s\n",
        o.dir.c_str(), c.changed, c.added, c.deleted, c.newfolders, c.newfolderfiles,
        c.deletedfolder.empty() ? "(none)" : c.deletedfolder.c_str(), c.deletedfolderitems,
        secondsSince(start));
  }
  return 0;
}
