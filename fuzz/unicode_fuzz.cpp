// The Unicode rules on any bytes: normal forms are stable (NFC of NFC, NFC
// of NFD, NFD of NFC), bytes that are not UTF-8 are kept, and the path
// matcher, given a path below a scratch tree of names in both forms, gives
// the path itself or an existing path of as many components, each of the
// same NFC form. Input: the path's components parted by '/'.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "support/fixunicodedups.h"
#include "support/textform.h"

namespace {

const std::string kNfc = "caf\xc3\xa9";        // café, composed
const std::string kNfd = "cafe\xcc\x81";       // café, decomposed
const std::string kAngstrom = "\xe2\x84\xab";  // U+212B, whose NFC is U+00C5

std::string root;

int LLVMFuzzerInitializeImpl() {
  fuzz::quietStdout();
  root = fuzz::scratchFolder();
  namespace fs = std::filesystem;
  fs::create_directories(root + "/" + kNfd + "/" + kNfc);
  fs::create_directories(root + "/" + kNfc + "x/" + kAngstrom);
  fs::create_directories(root + "/plain/" + kNfd + "y");
  return 0;
}

size_t undecodable(std::string_view t) {
  size_t count = 0;
  for (size_t at = 0; at < t.size();) {
    const support::Decoded d = support::decodeAt(t, at);
    count += d.cp >= 0xDC80 && d.cp <= 0xDCFF;
    at += d.bytes;
  }
  return count;
}

// The names of a path; repeated separators part nothing.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> names = support::splitPathForMatch(path).components;
  std::erase_if(names, [](const std::string& n) { return n.empty(); });
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return LLVMFuzzerInitializeImpl();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const std::string nfc = support::normalizeUnicode(input);
  const std::string nfd = support::decomposeUnicode(input);
  fuzz::check(support::normalizeUnicode(nfc) == nfc, "NFC is not stable", input);
  fuzz::check(support::normalizeUnicode(nfd) == nfc, "NFC of NFD differs from NFC", input);
  fuzz::check(support::decomposeUnicode(nfc) == nfd, "NFD of NFC differs from NFD", input);
  fuzz::check(undecodable(nfc) == undecodable(input), "NFC lost or made undecodable bytes", input);

  // Names hold no NUL; a path of at most a few components keeps it quick.
  if (input.find('\0') != std::string_view::npos || size > 256) return 0;
  const std::string path = root + "/" + std::string(input);
  const std::string found = support::matchUnicodePathnames(path, support::silentTracer, false);
  if (found == path) return 0;
  struct stat st;
  fuzz::check(::lstat(found.c_str(), &st) == 0, "the matcher gave a path that is not there", found);
  const std::vector<std::string> asked = components(path), got = components(found);
  fuzz::check(asked.size() == got.size(), "the matcher changed the number of components", found);
  for (size_t k = 0; k < asked.size(); ++k) {
    fuzz::check(support::normalizeUnicode(asked[k]) == support::normalizeUnicode(got[k]),
                "the matcher gave a component of another NFC form", found);
  }
  return 0;
}
