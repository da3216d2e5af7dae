// The rollback of additions on any additions log. Each input is written as
// the log of a scratch run folder and rolled back against a small TO tree
// made afresh. Whatever the log holds, nothing outside TO is touched, nor
// TO's backup store or its own log, and every removal the counts tell
// happened inside TO. Each line is also read on its own: what the reader
// gives names an item inside TO, and every path the writer takes reads back
// as exactly itself.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "backup/addlogline.h"
#include "backup/rollback.h"
#include "fuzz/fuzz_util.h"
#include "support/failure.h"

namespace {

namespace fs = std::filesystem;

std::string root;

void write(const std::string& path, std::string_view content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

bool there(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// TO: files, folders, symlinks out of TO, a name in each Unicode form, its
// backup store and log; beside it a folder outside TO and the run folder.
void makeTrees(std::string_view log) {
  std::error_code ignored;
  fs::remove_all(root + "/T", ignored);
  write(root + "/T/a.txt", "a");
  write(root + "/T/dir/b.txt", "b");
  write(root + "/T/dir/sub/c", "c");
  write(root + "/T/caf\xc3\xa9", "nfc");
  write(root + "/T/cafe\xcc\x81/d", "nfd");
  write(root + "/T/__bkp__/date240101-time000000/saved", "saved");
  write(root + "/T/__added__.txt", "T's own log");
  fs::create_symlink(root + "/outside", root + "/T/out", ignored);
  fs::create_symlink("../outside/secret", root + "/T/dir/secretlink", ignored);
  write(root + "/R/__added__.txt", log);
}

void checkLine(std::string_view line) {
  const backup::ReadLine read = backup::readLogLine(line);
  if (read.parts) {
    fuzz::check(!read.parts->empty(), "an entry read as no parts", line);
    for (const std::string& part : *read.parts) {
      fuzz::check(!part.empty() && part != "." && part != "..", "a part that names no item", line);
      fuzz::check(part.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos,
                  "a part that holds a separator or a NUL", line);
    }
  }
  try {
    const std::string written = backup::addLogLine(line);
    fuzz::check(backup::readLogLine(written).parts == backup::pathParts(line),
                "a written path read back as another", line);
  } catch (const support::Failure&) {
    // A path no line can hold: refused, and so never listed.
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietStdout();
  root = fuzz::scratchFolder();
  write(root + "/outside/secret", "secret");
  write(root + "/outside/sub/x", "x");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string_view log = fuzz::text(data, size);
  size_t start = 0;
  for (size_t end; (end = log.find_first_of("\r\n", start)) != std::string_view::npos;
       start = end + 1) {
    checkLine(log.substr(start, end - start));
  }
  checkLine(log.substr(start));
  makeTrees(log);
  backup::Session session;  // each input is a run of its own
  const backup::RemovedCounts removed = backup::removeprioradds(
      session, root + "/R", root + "/T", backup::Backups::off, backup::SaveLines::once);
  for (const char* kept :
       {"/outside/secret", "/outside/sub/x", "/T/__bkp__/date240101-time000000/saved",
        "/T/__added__.txt", "/R/__added__.txt"}) {
    fuzz::check(there(root + kept), "the rollback removed what it must keep", kept);
  }
  std::ifstream in(root + "/R/__added__.txt", std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fuzz::check(after == log, "the rollback changed its own log");
  // At most the items of TO that may go: 7 files or links, 3 folders.
  fuzz::check(
      removed.files >= 0 && removed.files <= 7 && removed.folders >= 0 && removed.folders <= 3,
      "the rollback counted more removals than TO can give");
  return 0;
}
