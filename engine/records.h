// Difference records and run counters: the one result of a comparison, read
// by the report, the resolution and the summary, and the run's tallies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

// Why-codes of a DiffRecord: the first item test that found a difference.
inline constexpr std::string_view kModtime = "modtime";
inline constexpr std::string_view kFilesize = "filesize";
inline constexpr std::string_view kStartbytes = "startbytes";
inline constexpr std::string_view kStopbytes = "stopbytes";
inline constexpr std::string_view kLinkpaths = "linkpaths";

// A same-named pair of files, or of symlinks, that differ. Names are on-disk
// spellings; they differ only when the two sides spell the name in different
// Unicode normal forms.
struct DiffRecord {
  std::string namefrom;
  std::string nameto;
  std::string dirfrom;
  std::string dirto;
  std::string_view why;
};

// The names of one folder pair that only one side has, in that side's listing
// order and on-disk spelling; never empty.
struct UniqueGroup {
  std::vector<std::string> names;
  std::string dirfrom;
  std::string dirto;
};

// A same-named pair whose kinds differ, or that holds an item of another kind
// (pipe, socket, device).
struct MixRecord {
  std::string namefrom;
  std::string nameto;
  std::string dirfrom;
  std::string dirto;
};

struct Uniques {
  std::vector<UniqueGroup> from;  // names only FROM has
  std::vector<UniqueGroup> to;    // names only TO has
};

// The whole result of one comparison, in walk order; filled only by the
// comparison, read-only afterwards.
struct TreeDifferences {
  std::vector<DiffRecord> diffs;
  Uniques uniques;
  std::vector<MixRecord> mixes;
  // TO's temporaries of copies killed half-way, per folder pair: left out of
  // the comparison and of the report, removed by a resolving run. FROM's are
  // left out and never copied.
  std::vector<UniqueGroup> leftovers;
};

// A fixed set of named whole-number sums, all 0 at creation.
class Totals {
 public:
  explicit Totals(std::initializer_list<std::string_view> names);
  long long& operator[](std::string_view name);
  long long operator[](std::string_view name) const;
  void raise(std::string_view name, long long by = 1) { (*this)[name] += by; }
  // "name: value" for every sum in ascending order of name, joined by ", ".
  std::string text() const;

 private:
  std::vector<std::pair<std::string, long long>> sums_;
};

// A fixed set of named Totals groups that share their sum names.
class MultipleTotals {
 public:
  MultipleTotals(std::initializer_list<std::string_view> groups,
                 std::initializer_list<std::string_view> sums);
  Totals& operator[](std::string_view group);
  const Totals& operator[](std::string_view group) const;
  // One line per group in ascending order of group name: the name padded to
  // the longest group name, " => ", the group's text; lines joined by "\n".
  std::string text() const;

 private:
  std::vector<std::pair<std::string, Totals>> groups_;
};

}  // namespace engine
