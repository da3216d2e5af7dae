#include "engine/records.h"

#include <algorithm>
#include <stdexcept>

namespace engine {
namespace {

// Counted once per item compared: the few names are told apart by length
// and a byte-wise comparison, without a library call.
template <typename Pairs>
auto& findByName(Pairs& pairs, std::string_view name) {
  for (auto& entry : pairs) {
    const std::string& n = entry.first;
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin())) {
      return entry.second;
    }
  }
  throw std::logic_error("no counter named " + std::string(name));
}

template <typename Pairs>
std::vector<const typename Pairs::value_type*> byName(const Pairs& pairs) {
  std::vector<const typename Pairs::value_type*> sorted;
  for (const auto& entry : pairs) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return sorted;
}

}  // namespace

Totals::Totals(std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) sums_.emplace_back(std::string(n), 0);
}

long long& Totals::operator[](std::string_view name) {
  return findByName(sums_, name);
}

long long Totals::operator[](std::string_view name) const {
  return findByName(const_cast<decltype(sums_)&>(sums_), name);
}

std::string Totals::text() const {
  std::string out;
  for (const auto* entry : byName(sums_)) {
    if (!out.empty()) out += ", ";
    out += entry->first + ": " + std::to_string(entry->second);
  }
  return out;
}

MultipleTotals::MultipleTotals(std::initializer_list<std::string_view> groups,
                               std::initializer_list<std::string_view> sums) {
  for (std::string_view g : groups) groups_.emplace_back(std::string(g), Totals(sums));
}

Totals& MultipleTotals::operator[](std::string_view group) {
  return findByName(groups_, group);
}

const Totals& MultipleTotals::operator[](std::string_view group) const {
  return findByName(const_cast<decltype(groups_)&>(groups_), group);
}

std::string MultipleTotals::text() const {
  size_t width = 0;
  for (const auto& g : groups_) width = std::max(width, g.first.size());
  std::string out;
  for (const auto* entry : byName(groups_)) {
    if (!out.empty()) out += "\n";
    out += entry->first + std::string(width - entry->first.size(), ' ') + " => " +
           entry->second.text();
  }
  return out;
}

}  // namespace engine
