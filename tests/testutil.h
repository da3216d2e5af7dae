// Helpers shared by the tests: fresh temporary trees, file makers, and a
// runner for the real programs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testutil {

// A fresh temporary folder for one test. It is removed afterwards when the
// test passed and kept (its path printed) when it failed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // The path of `relative` inside the folder.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Creates the file (and its missing parent folders) with `content`.
void writeFile(const std::string& path, const std::string& content);
// Creates the folder and its missing parents.
void makeDirs(const std::string& path);
// Creates a symlink at `path` holding `target`.
void makeLink(const std::string& target, const std::string& path);
// Creates a named pipe.
void makeFifo(const std::string& path);
// Sets the modification (and access) time of `path`, or of the link itself.
void setMtime(const std::string& path, time_t sec, long nsec = 0, bool nofollow = false);
std::string readFile(const std::string& path);
// True when an item of any kind, a dangling symlink included, is at `path`.
bool present(const std::string& path);

// Splits output into lines, without their line ends.
std::vector<std::string> lines(const std::string& text);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string input = {};             // written to the program's standard input
  std::string cwd = {};               // folder to run in; empty: the current one
  std::vector<std::string> env = {};  // NAME=VALUE entries, replacing inherited ones
  // When set, the program's standard output is this file ("/dev/full"), and
  // nothing of it is collected.
  std::string outputFile = {};
  // When set, standard output is read until a line that begins with this
  // text, and then its pipe is closed, as by a reader that stops (| head).
  // The pipe is as small as the system allows, so that the program cannot
  // run far ahead of the reader.
  std::string closeOutputAt = {};
};

// Runs a program (argv[0] is its path) and collects its output.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A small btrfs file system (one with reflinks), made in a file beside `path`
// and mounted on the new folder `path` through a loop device for as long as
// the object lives. When this machine cannot (not root, no loop device, no
// mkfs.btrfs), mounted() is false and why() says why.
class ReflinkMount {
 public:
  explicit ReflinkMount(const std::string& path);
  ~ReflinkMount();
  ReflinkMount(const ReflinkMount&) = delete;
  ReflinkMount& operator=(const ReflinkMount&) = delete;
  bool mounted() const { return why_.empty(); }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  std::string image_;
  std::string why_;
};

}  // namespace testutil
