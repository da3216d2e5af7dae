#include "support/skipcruft.h"

#include <algorithm>

#include "support/wildcard.h"

namespace support {
namespace {

struct CruftPatterns {
  WildcardCase letterCase = WildcardCase::exact;
  std::vector<Wildcard> keep;
  std::vector<Wildcard> skip;
};

CruftPatterns cruft;

// The folded name's storage, reused from name to name (one per thread: the
// walk filters listings on its reading threads) so that the filter
// allocates nothing once it has seen its longest name.
thread_local std::string foldBuffer;

std::vector<Wildcard> compileAll(const std::vector<std::string>& patterns,
                                 WildcardCase letterCase) {
  std::vector<Wildcard> compiled;
  compiled.reserve(patterns.size());
  for (const std::string& pattern : patterns) {
    compiled.push_back(compileWildcard(pattern, letterCase));
  }
  return compiled;
}

bool anyMatch(const std::vector<Wildcard>& patterns, std::string_view folded) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [folded](const Wildcard& w) { return wildcardMatchFolded(w, folded); });
}

}  // namespace

void useCruftSettings(const CruftSettings& settings) {
  CruftPatterns next;
  next.letterCase = settings.CRUFTCASENEUTRAL ? WildcardCase::lowered : hostWildcardCase();
  next.keep = compileAll(settings.CRUFT_KEEP, next.letterCase);
  next.skip = compileAll(settings.CRUFT_SKIP, next.letterCase);
  cruft = std::move(next);
}

bool isCruftName(std::string_view name) {
  if (cruft.skip.empty()) return false;
  const std::string_view folded = foldWildcardName(name, cruft.letterCase, foldBuffer);
  return !anyMatch(cruft.keep, folded) && anyMatch(cruft.skip, folded);
}

void filterCruftNames(std::vector<std::string>& names) {
  std::erase_if(names, [](const std::string& name) { return isCruftName(name); });
}

void filterCruftNames(NameViews& names) {
  std::erase_if(names, [](std::string_view name) { return isCruftName(name); });
}

}  // namespace support
