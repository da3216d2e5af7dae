// Micro-benchmarks of the hot pure functions: the listing set operations of
// the comparison walk, the quoted form of a text, and the rendering of a
// report body.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/compare.h"
#include "engine/report.h"
#include "support/textform.h"

namespace {

// Deterministic names of the kind a folder listing holds.
std::vector<std::string> listing(size_t count, uint64_t seed) {
  static const char* const kStems[] = {"notes", "IMG", "report", "café", "写真", "draft"};
  static const char* const kExts[] = {".txt", ".jpg", ".pdf", ""};
  std::vector<std::string> names;
  names.reserve(count);
  uint64_t x = seed;
  for (size_t k = 0; k < count; ++k) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    names.push_back(std::string(kStems[(x >> 33) % 6]) + "_" + std::to_string(k) +
                    kExts[(x >> 40) % 4]);
  }
  return names;
}

// The TO side of a folder pair. Variant 0: listed exactly alike (an unchanged
// folder on the same kind of file system). Variant 1: listed in another order,
// with one name in 20 renamed, as after a copy to another drive with changes.
std::vector<std::string> otherSide(const std::vector<std::string>& from, int64_t variant) {
  std::vector<std::string> to = from;
  if (variant == 0) return to;
  std::reverse(to.begin(), to.end());
  for (size_t k = 0; k < to.size(); k += 20) to[k] += "~";
  return to;
}

const char* variantLabel(int64_t variant) {
  return variant == 0 ? "alike" : "reordered";
}

void BM_Intersect(benchmark::State& state) {
  const std::vector<std::string> from = listing(static_cast<size_t>(state.range(0)), 1);
  const std::vector<std::string> to = otherSide(from, state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(engine::intersect(from, to));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel(variantLabel(state.range(1)));
}
BENCHMARK(BM_Intersect)->ArgsProduct({{10, 100, 10000}, {0, 1}});

void BM_Difference(benchmark::State& state) {
  const std::vector<std::string> from = listing(static_cast<size_t>(state.range(0)), 1);
  const std::vector<std::string> to = otherSide(from, state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(engine::difference(from, to));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel(variantLabel(state.range(1)));
}
BENCHMARK(BM_Difference)->ArgsProduct({{10, 100, 10000}, {0, 1}});

struct QuotedCase {
  const char* label;
  std::string text;
};

const QuotedCase kQuotedCases[] = {
    {"ascii name", "/home/user/archive/Photos 2019/IMG_20190704_1234.jpg"},
    {"accented and CJK", "/home/user/archive/Zürich/café résumé/写真_0042.jpg"},
    {"decomposed", "/home/user/archive/Mu\u0308ller/re\u0301sume\u0301_7.txt"},
    {"quotes and controls", "/home/user/it's \"odd\"\tname\r\n\x01\x7f.txt"},
};

void BM_QuotedForm(benchmark::State& state) {
  const QuotedCase& c = kQuotedCases[state.range(0)];
  const bool escaped = state.range(1) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(support::quotedForm(c.text, escaped));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.text.size()));
  state.SetLabel(std::string(c.label) + (escaped ? ", escaped" : ""));
}
BENCHMARK(BM_QuotedForm)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

// The texts of a samefile section of 1,000 records; every tenth path is long
// enough to be cut over several lines.
struct ReportTexts {
  std::vector<std::string> names, dirfroms, dirtos;
};

ReportTexts reportTexts(size_t count) {
  ReportTexts t;
  const std::vector<std::string> names = listing(count, 7);
  for (size_t k = 0; k < count; ++k) {
    std::string sub = "Documents/projects " + std::to_string(k % 37) + "/drafts";
    if (k % 10 == 0) sub += "/a rather long folder name that will not fit/on one line/Zürich";
    t.names.push_back(names[k]);
    t.dirfroms.push_back("/media/user/FROM drive/archive/" + sub);
    t.dirtos.push_back("/home/user/archive/" + sub);
  }
  return t;
}

engine::ReportValue text(std::string_view s) {
  return {engine::ReportValue::Kind::text, s, {}};
}

engine::ReportValue samefileBody(const ReportTexts& t) {
  using Kind = engine::ReportValue::Kind;
  engine::ReportValue body{Kind::list, {}, {}};
  for (size_t k = 0; k < t.names.size(); ++k) {
    body.items.push_back({Kind::record,
                          {},
                          {text(t.names[k]), text(t.dirfroms[k]), text(t.dirtos[k]),
                           text(k % 3 ? "modtime" : "filesize")}});
  }
  return body;
}

void BM_RenderBody(benchmark::State& state) {
  const ReportTexts texts = reportTexts(static_cast<size_t>(state.range(0)));
  const engine::ReportValue body = samefileBody(texts);
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = engine::renderBody(body);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderBody)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
