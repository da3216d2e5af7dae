// Writes the tables of support/unicodetables.cpp from the host's ICU data:
// which characters isPrintable shows, the case classes that decide a final
// sigma, and the root-locale lower-case mappings. Windows builds have no ICU;
// these tables let them show and lower-case names exactly as the Linux build
// of the same sources does.
//
// Usage: unicodegen OUTPUT-FILE
// Writes the file only when its content changes; exits non-zero when ICU's
// lower-casing depends on context for a character other than U+03A3, which
// the tables could not express.
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/textform.h"

namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kCapitalSigma = 0x3A3;

// The case classes of the final-sigma rule, as ICU tests them: a
// case-ignorable character is skipped even when it is also cased.
enum CaseClass : unsigned { kOther = 0, kCased = 1, kIgnorable = 2 };

bool isSurrogate(char32_t cp) {
  return cp >= 0xD800 && cp <= 0xDFFF;
}

std::string utf8(char32_t cp) {
  std::string out;
  support::appendUtf8(out, cp);
  return out;
}

// Root-locale lower-casing, the call that support/wildcard.cpp makes.
class Lowerer {
 public:
  Lowerer() {
    UErrorCode err = U_ZERO_ERROR;
    map_.reset(ucasemap_open("", U_FOLD_CASE_DEFAULT, &err));
    if (U_FAILURE(err)) throw std::runtime_error(u_errorName(err));
  }
  std::string operator()(const std::string& text) const {
    std::string out(text.size() * 3 + 8, '\0');
    UErrorCode err = U_ZERO_ERROR;
    const int32_t length =
        ucasemap_utf8ToLower(map_.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &err);
    if (U_FAILURE(err)) throw std::runtime_error(u_errorName(err));
    out.resize(static_cast<size_t>(length));
    return out;
  }

 private:
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map_{nullptr, ucasemap_close};
};

// A property as runs: (first code point << 8) | value, one entry where the
// value changes.
std::vector<uint32_t> runsOf(unsigned (*value)(char32_t)) {
  std::vector<uint32_t> runs;
  unsigned last = ~0u;
  for (char32_t cp = 0; cp <= kLastCodePoint; ++cp) {
    const unsigned v = value(cp);
    if (v != last) runs.push_back((static_cast<uint32_t>(cp) << 8) | v);
    last = v;
  }
  return runs;
}

unsigned printableValue(char32_t cp) {
  return support::isPrintable(cp) ? 1 : 0;
}

unsigned caseClassValue(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE)) return kIgnorable;
  if (u_hasBinaryProperty(c, UCHAR_CASED)) return kCased;
  return kOther;
}

struct LowerRun {
  char32_t first;
  char32_t last;
  int32_t delta;
  unsigned stride;  // 1: every code point of the run; 2: every other one
};

struct Special {
  char32_t cp;
  std::string lowered;
};

struct Mappings {
  std::vector<LowerRun> runs;
  std::vector<Special> specials;
};

// Decodes `text` when it is one code point; returns false otherwise.
bool singleCodePoint(const std::string& text, char32_t& cp) {
  if (text.empty()) return false;
  const support::Decoded d = support::decodeAt(text, 0);
  cp = d.cp;
  return d.bytes == text.size() && !isSurrogate(d.cp);
}

// Adds cp -> lowered to the runs, extending the last run where its delta and
// stride go on.
void addMapping(std::vector<LowerRun>& runs, char32_t cp, char32_t lowered) {
  const int32_t delta = static_cast<int32_t>(lowered) - static_cast<int32_t>(cp);
  if (!runs.empty()) {
    LowerRun& run = runs.back();
    const char32_t step = cp - run.last;
    if (run.delta == delta && (step == 1 || step == 2) &&
        (run.first == run.last || step == run.stride)) {
      run.stride = step;
      run.last = cp;
      return;
    }
  }
  runs.push_back({cp, cp, delta, 1});
}

Mappings lowerMappings(const Lowerer& lower) {
  Mappings m;
  const std::string a = "a";
  for (char32_t cp = 0; cp <= kLastCodePoint; ++cp) {
    if (isSurrogate(cp)) continue;  // no UTF-8 form: ill-formed bytes stay as they are
    const std::string text = utf8(cp);
    const std::string lowered = lower(text);
    // Between cased letters only the sigma may map otherwise than alone.
    if (cp != kCapitalSigma && (lower(a + text) != a + lowered || lower(text + a) != lowered + a ||
                                lower(a + text + a) != a + lowered + a)) {
      char label[16];
      std::snprintf(label, sizeof label, "U+%04X", static_cast<unsigned>(cp));
      throw std::runtime_error(std::string("lower-casing of ") + label +
                               " depends on its neighbours");
    }
    if (lowered == text) continue;
    char32_t single = 0;
    if (singleCodePoint(lowered, single)) {
      addMapping(m.runs, cp, single);
    } else {
      m.specials.push_back({cp, lowered});
    }
  }
  if (lower(utf8(kCapitalSigma)) != utf8(0x3C3) ||
      lower(a + utf8(kCapitalSigma)) != a + utf8(0x3C2))
    throw std::runtime_error("the final sigma is not lower-cased as the tables expect");
  return m;
}

void writeRuns(std::ostream& out, const char* name, const std::vector<uint32_t>& runs) {
  out << "constexpr uint32_t " << name << "[] = {";
  for (size_t k = 0; k < runs.size(); ++k) {
    out << (k % 8 == 0 ? "\n    " : " ") << "0x" << std::hex << runs[k] << std::dec << ",";
  }
  out << "\n};\n\n";
}

std::string cLiteral(const std::string& bytes) {
  std::string out = "\"";
  static const char hex[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 0xF];
  }
  return out + "\"";
}

std::string tables() {
  const Lowerer lower;
  const Mappings m = lowerMappings(lower);
  char icuVersion[U_MAX_VERSION_STRING_LENGTH];
  char unicodeVersion[U_MAX_VERSION_STRING_LENGTH];
  UVersionInfo v;
  u_getVersion(v);
  u_versionToString(v, icuVersion);
  u_getUnicodeVersion(v);
  u_versionToString(v, unicodeVersion);

  std::ostringstream out;
  out << "// Made by unicodegen from ICU " << icuVersion << " (Unicode " << unicodeVersion
      << "). Do not edit.\n\n";
  out << "constexpr char kUnicodeVersion[] = \"" << unicodeVersion << "\";\n\n";
  out << "// isPrintable by code point.\n";
  writeRuns(out, "kPrintableRuns", runsOf(printableValue));
  out << "// Case classes: 0 other, 1 cased, 2 case-ignorable.\n";
  writeRuns(out, "kCaseClassRuns", runsOf(caseClassValue));
  out << "// Lower-case mappings to one code point.\n";
  out << "constexpr LowerRun kLowerRuns[] = {\n";
  for (const LowerRun& r : m.runs) {
    out << "    {0x" << std::hex << static_cast<uint32_t>(r.first) << ", 0x"
        << static_cast<uint32_t>(r.last) << std::dec << ", " << r.delta << ", " << r.stride
        << "},\n";
  }
  out << "};\n\n";
  out << "// Lower-case mappings to several code points, in UTF-8.\n";
  out << "constexpr LowerSpecial kLowerSpecials[] = {\n";
  for (const Special& s : m.specials) {
    out << "    {0x" << std::hex << static_cast<uint32_t>(s.cp) << std::dec << ", "
        << cLiteral(s.lowered) << "},\n";
  }
  out << "};\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: unicodegen OUTPUT-FILE\n");
    return 2;
  }
  try {
    const std::string text = tables();
    std::ifstream old(argv[1], std::ios::binary);
    const std::string oldText{std::istreambuf_iterator<char>(old), {}};
    if (old && oldText == text) return 0;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "unicodegen: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unicodegen: %s\n", e.what());
    return 1;
  }
  return 0;
}
