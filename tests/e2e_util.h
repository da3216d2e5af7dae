// Helpers of the end-to-end tests: running tarvex, the exact lines that a
// report run prints, and looks at the trees on disk.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "testutil.h"

namespace e2e {

inline const std::string kRule(79, '-');

// tarvex started with `args`, from the folder `cwd` when one is given.
inline testutil::RunResult tarvex(const std::vector<std::string>& args,
                                  const std::string& cwd = {}) {
  std::vector<std::string> argv{TARVEX_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  testutil::RunOptions options;
  options.cwd = cwd;
  return testutil::run(argv, options);
}

// The lines of `out`, each "Phase runtime:" line checked for its number form
// and then shown as "Phase runtime: *", since timing is never compared.
inline std::vector<std::string> maskedLines(const std::string& out) {
  static const std::regex runtime(R"(Phase runtime: (\d+\.\d+|\d(\.\d+)?e-\d\d+))");
  std::vector<std::string> result = testutil::lines(out);
  for (std::string& line : result) {
    if (!line.starts_with("Phase runtime:")) continue;
    EXPECT_TRUE(std::regex_match(line, runtime)) << line;
    line = "Phase runtime: *";
  }
  return result;
}

// Compares output lines with the expected ones, naming the first that
// differs and any extra or missing lines.
inline void expectLines(const std::vector<std::string>& actual,
                        const std::vector<std::string>& expected) {
  for (size_t k = 0; k < std::min(actual.size(), expected.size()); ++k) {
    if (actual[k] == expected[k]) continue;
    ADD_FAILURE() << "line " << k + 1 << " differs\n  expected: [" << expected[k]
                  << "]\n  actual:   [" << actual[k] << "]";
    return;
  }
  for (size_t k = expected.size(); k < actual.size(); ++k) {
    ADD_FAILURE() << "extra line " << k + 1 << ": [" << actual[k] << "]";
  }
  for (size_t k = actual.size(); k < expected.size(); ++k) {
    ADD_FAILURE() << "missing line " << k + 1 << ": [" << expected[k] << "]";
  }
}

// The quoted form of a text made of printable ASCII and tabs.
inline std::string q(std::string_view text) {
  const bool dquote = text.find('\'') != text.npos && text.find('"') == text.npos;
  const char quote = dquote ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : text) {
    if (c == '\\' || c == quote) {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else {
      EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "q() takes printable ASCII only";
      out += c;
    }
  }
  return out + quote;
}

// The one-line form of a record of texts.
inline std::string rec(const std::vector<std::string>& texts) {
  std::string out = "(";
  for (size_t k = 0; k < texts.size(); ++k) out += (k ? ", " : "") + q(texts[k]);
  return out + ")";
}

// The one-line form of a unique group.
inline std::string group(const std::vector<std::string>& names, const std::string& dirfrom,
                         const std::string& dirto) {
  std::string list = "[";
  for (size_t k = 0; k < names.size(); ++k) list += (k ? ", " : "") + q(names[k]);
  return "(" + list + "], " + q(dirfrom) + ", " + q(dirto) + ")";
}

// The body lines of a list of records given in one-line form, each short
// enough for a line of its own: the whole list on one line when it fits in
// 80 columns, else one record a line.
inline std::vector<std::string> body(const std::vector<std::string>& records) {
  std::string whole = "[";
  for (size_t k = 0; k < records.size(); ++k) whole += (k ? ", " : "") + records[k];
  whole += "]";
  if (whole.size() <= 80) return {whole};
  std::vector<std::string> out;
  for (size_t k = 0; k < records.size(); ++k) {
    EXPECT_LE(records[k].size(), 78u) << "test tree too wide for body(): " << records[k];
    const bool last = k + 1 == records.size();
    out.push_back((k ? " " : "[") + records[k] + (last ? "]" : ","));
  }
  return out;
}

// What a -report run prints after the banner.
struct Expected {
  std::vector<std::string> walk;  // lines after "*Collecting tree differences"
  std::vector<std::string> samefile{"[]"}, uniqueto{"[]"}, uniquefrom{"[]"}, mixed{"[]"};
  std::string compared = "files: 0, folders: 1, symlinks: 0";
  std::string differences = "samefile: 0, uniqueto: 0, uniquefrom: 0, mixedmode: 0";
};

inline void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

inline std::vector<std::string> section(const std::string& heading, const std::string& notice,
                                        const std::vector<std::string>& body) {
  std::vector<std::string> out{kRule, heading, notice, ""};
  append(out, body);
  return out;
}

// The exact lines of a -report run, run times masked.
inline std::vector<std::string> reportRun(const Expected& e) {
  std::vector<std::string> out{"tarvex 3.3 starting", kRule + " ", "*Collecting tree differences"};
  append(out, e.walk);
  append(out, {"Phase runtime: *", kRule + " ", "*Reporting tree differences"});
  const std::string replaced = "**These items will be replaced in dirto by automatic resolution**";
  append(out, section("SAMEFILE DIFFERENCES: (name, dirfrom, dirto, why)", replaced, e.samefile));
  append(out,
         section("UNIQUE ITEMS IN DIRTO: (names, dirfrom, dirto)",
                 "**These items will be deleted from dirto by automatic resolution**", e.uniqueto));
  append(out, section("UNIQUE ITEMS IN DIRFROM: (names, dirfrom, dirto)",
                      "**These items will be copied over to dirto by automatic resolution**",
                      e.uniquefrom));
  append(out, section("MIXED MODE NAMES: (name, dirfrom, dirto)", replaced, e.mixed));
  append(out, {kRule + " ", "*Summary", "Compared    => " + e.compared,
               "Differences => " + e.differences,
               "Changed:", "files   => created: 0, deleted: 0, replaced: 0",
               "folders => created: 0, deleted: 0, replaced: 0", kRule, "Finished."});
  return out;
}

// The progress line of a folder pair.
inline std::string comparing(const std::string& from, const std::string& to) {
  return "comparing [" + from + "] [" + to + "]";
}

// The entry names of a folder in the order in which the file system lists
// them, which is the order tarvex keeps.
inline std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  EXPECT_NE(dir, nullptr) << folder;
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// `names` in the order of the folder's listing.
inline std::vector<std::string> inListingOrder(const std::string& folder,
                                               const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : listing(folder)) {
    if (std::find(names.begin(), names.end(), n) != names.end()) out.push_back(n);
  }
  EXPECT_EQ(out.size(), names.size()) << folder;
  return out;
}

// Everything a run could change in a tree: each item's kind, mode, times,
// and content or link text, by relative path.
inline std::map<std::string, std::string> snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec) + " ";
    if (S_ISREG(st.st_mode)) what += testutil::readFile(path);
    if (S_ISLNK(st.st_mode)) what += fs::read_symlink(path).string();
    items[path.substr(root.size())] = what;
  }
  return items;
}

// A copy of `program`, with the settings file beside it when it has one, in
// a folder that every user may enter: the build folder may lie where other
// users cannot (root's home, a folder made by mktemp -d). One copy per
// program for the life of the test process; a hard link when it can be.
inline std::string openCopy(const std::string& program) {
  namespace fs = std::filesystem;
  struct Copies {
    std::string dir;
    std::map<std::string, std::string> made;
    ~Copies() {
      std::error_code ignored;
      if (!dir.empty()) fs::remove_all(dir, ignored);
    }
  };
  static Copies copies;
  if (const auto it = copies.made.find(program); it != copies.made.end()) return it->second;
  if (copies.dir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "tarvex-open.XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    copies.dir = pattern;
    ::chmod(copies.dir.c_str(), 0755);
  }
  const fs::path from(program);
  const std::string folder = copies.dir + "/" + std::to_string(copies.made.size());
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  for (const fs::path& item : {from, from.parent_path() / "tarvex_configs"}) {
    if (!fs::exists(item)) continue;
    const fs::path to = fs::path(folder) / item.filename();
    std::error_code linked;
    fs::create_hard_link(item, to, linked);
    if (linked) fs::copy_file(item, to);
  }
  return copies.made[program] = (fs::path(folder) / from.filename()).string();
}

// The command line that runs `program` as user and group 65534 through
// setpriv (a copy of it, from a folder that user may enter), to which the
// caller appends the program's arguments; or nothing when this machine
// cannot: no setpriv, or not root. `probe` are the arguments of a harmless
// run of `program`, which must end with `status` and print no line on
// standard output that begins with "**Error".
inline std::vector<std::string> nobodyCommand(const std::string& program,
                                              const std::vector<std::string>& probe, int status) {
  std::string setpriv;
  for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv"}) {
    if (::access(path, X_OK) == 0) setpriv = path;
  }
  if (setpriv.empty() || ::geteuid() != 0) return {};
  std::vector<std::string> argv{setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                openCopy(program)};
  std::vector<std::string> run = argv;
  append(run, probe);
  const testutil::RunResult r = testutil::run(run);
  EXPECT_EQ(r.status, status) << "the unprivileged user cannot run " << argv.back() << ": " << r.out
                              << r.err;
  for (const std::string& line : testutil::lines(r.out)) {
    EXPECT_FALSE(line.starts_with("**Error")) << line;
  }
  return argv;
}

}  // namespace e2e
