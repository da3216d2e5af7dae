#include "engine/report.h"

#include <algorithm>

#include "engine/trace.h"
#include "support/console.h"
#include "support/platform.h"
#include "support/textform.h"

namespace engine {
namespace {

constexpr int kWidth = 80;

using Kind = ReportValue::Kind;

// Line ends after which a text is cut: LF, CR, CR LF, VT, FF, FS, GS, RS,
// NEL, LS and PS.
bool isLineBreak(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The text's lines, each with the line end that closes it.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t pos = 0; pos < text.size();) {
    const support::Decoded d = support::decodeAt(text, pos);
    pos += d.bytes;
    if (!isLineBreak(d.cp)) continue;
    if (d.cp == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    lines.push_back(text.substr(start, pos - start));
    start = pos;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The runs of a line: non-blank characters followed by the white space after.
std::vector<std::string_view> splitRuns(std::string_view line) {
  std::vector<std::string_view> runs;
  size_t pos = 0;
  while (pos < line.size()) {
    const size_t start = pos;
    bool inSpace = false;
    while (pos < line.size()) {
      const support::Decoded d = support::decodeAt(line, pos);
      const bool space = isWhiteSpace(d.cp);
      if (inSpace && !space) break;
      inSpace = inSpace || space;
      pos += d.bytes;
    }
    runs.push_back(line.substr(start, pos - start));
  }
  return runs;
}

// Gathers the runs of one over-long line greedily into pieces.
void cutLine(std::string_view line, int limit, int lastLimit, std::vector<std::string>& pieces) {
  const std::vector<std::string_view> runs = splitRuns(line);
  std::string current;
  for (size_t j = 0; j < runs.size(); ++j) {
    if (j + 1 == runs.size()) limit = lastLimit;
    std::string candidate = current + std::string(runs[j]);
    if (support::quotedWidth(candidate, static_cast<size_t>(limit)) > static_cast<size_t>(limit)) {
      if (!current.empty()) pieces.push_back(current);
      current = std::string(runs[j]);
    } else {
      current = std::move(candidate);
    }
  }
  if (!current.empty()) pieces.push_back(current);
}

// Cuts a text that does not fit into pieces: after each line break, then at
// blanks within lines that are still too long.
std::vector<std::string> cutText(std::string_view text, int indent, int reserve) {
  std::vector<std::string> pieces;
  const std::vector<std::string_view> lines = splitLines(text);
  for (size_t k = 0; k < lines.size(); ++k) {
    const bool last = k + 1 == lines.size();
    const int limit = kWidth - indent;
    const int lineLimit = last ? limit - reserve : limit;
    if (static_cast<int>(support::quotedWidth(lines[k])) <= lineLimit) {
      pieces.emplace_back(lines[k]);
    } else {
      cutLine(lines[k], limit, last ? limit - reserve : limit, pieces);
    }
  }
  return pieces;
}

std::string cutForm(std::string_view text, int indent, int reserve) {
  const std::vector<std::string> pieces = cutText(text, indent, reserve);
  if (pieces.size() <= 1) return support::quotedForm(text);
  const std::string lead = "\n" + std::string(static_cast<size_t>(indent), ' ');
  std::string form;
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) form += lead;
    form += support::quotedForm(pieces[k]);
  }
  return form;
}

// A folder's paths come back in every record of its folder pair, each cut
// the same way: the last few forms are kept and reused.
void renderText(std::string_view text, int indent, int reserve, ReportStream& out) {
  auto& recent = out.recentCuts;
  for (const ReportStream::CutText& cut : recent) {
    if (cut.indent == indent && cut.reserve == reserve && cut.text == text) {
      out.write(cut.form);
      return;
    }
  }
  ReportStream::CutText& cut = recent[out.nextCut++ % recent.size()];
  cut = {std::string(text), indent, reserve, cutForm(text, indent, reserve)};
  out.write(cut.form);
}

// The width of the one-line form of `v`; counting stops once it passes
// `limit`, so that a long list is never measured whole.
int oneLineWidth(const ReportValue& v, int limit) {
  if (v.kind == Kind::text) {
    return static_cast<int>(support::quotedWidth(v.text, static_cast<size_t>(std::max(limit, 0))));
  }
  int total = 2 + 2 * (static_cast<int>(v.items.size()) - (v.items.empty() ? 0 : 1));
  for (const ReportValue& item : v.items) {
    if (total > limit) break;
    total += oneLineWidth(item, limit - total);
  }
  return total;
}

// Appends the one-line form of `v`: made only for a value that fits a line.
void appendOneLine(const ReportValue& v, std::string& out) {
  if (v.kind == Kind::text) {
    support::appendQuotedForm(out, v.text);
    return;
  }
  out += v.kind == Kind::list ? "[" : "(";
  for (size_t k = 0; k < v.items.size(); ++k) {
    if (k > 0) out += ", ";
    appendOneLine(v.items[k], out);
  }
  out += v.kind == Kind::list ? "]" : ")";
}

// Renders a section body: the list of `count` records, each made only when
// it is needed by `record(k)` (valid until its next call), so that a body of
// any length is printed as it goes, never held whole. It is rendered as a
// list value would be: on one line when its one-line form fits, as the widths
// of its first records tell; else one record after another.
template <typename Record>
void renderRecords(size_t count, Record record, ReportStream& out) {
  int total = 2;
  for (size_t k = 0; k < count && total <= kWidth; ++k) {
    total += (k > 0 ? 2 : 0) + oneLineWidth(record(k), kWidth - total);
  }
  if (total <= kWidth) {
    std::string one = "[";
    for (size_t k = 0; k < count; ++k) {
      if (k > 0) one += ", ";
      appendOneLine(record(k), one);
    }
    out.write(one + "]");
    return;
  }
  out.write("[");
  for (size_t k = 0; k < count; ++k) {
    if (k > 0) out.write(",\n ");
    renderValue(record(k), 1, 1, out);
  }
  out.write("]");
}

// The paths of the folder pairs of the records being rendered, made once for
// the records of one folder pair.
class FolderPaths {
 public:
  explicit FolderPaths(const FolderTable& table) : table_(table) {}
  void at(FolderIndex folder) {
    if (folder == folder_) return;
    folder_ = folder;
    from_.clear();
    to_.clear();
    table_.appendPath(folder, Side::from, from_);
    table_.appendPath(folder, Side::to, to_);
  }
  std::string_view from() const { return from_; }
  std::string_view to() const { return to_; }

 private:
  const FolderTable& table_;
  FolderIndex folder_ = kNoFolder;
  std::string from_, to_;
};

// A record of texts, made in `value` (kept from record to record).
const ReportValue& textRecord(ReportValue& value, std::initializer_list<std::string_view> texts) {
  value.kind = Kind::record;
  value.items.resize(texts.size());
  size_t k = 0;
  for (std::string_view text : texts) value.items[k++] = reportText(text);
  return value;
}

void printSection(std::string_view heading, std::string_view notice, ReportStream& stream) {
  stream.write(kRule + "\n" + std::string(heading) + "\n" + std::string(notice) + "\n\n");
}

void diffsBody(const TreeDifferences& d, ReportStream& stream) {
  FolderPaths paths(d.folders);
  ReportValue value;
  renderRecords(
      d.diffs.size(),
      [&](size_t k) -> const ReportValue& {
        const DiffRecord& r = d.diffs[k];
        paths.at(r.folder);
        return textRecord(value, {r.namefrom, paths.from(), paths.to(), r.why});
      },
      stream);
}

void groupsBody(const TreeDifferences& d, const std::vector<UniqueGroup>& groups,
                ReportStream& stream) {
  FolderPaths paths(d.folders);
  ReportValue value;
  renderRecords(
      groups.size(),
      [&](size_t k) -> const ReportValue& {
        const UniqueGroup& g = groups[k];
        paths.at(g.folder);
        textRecord(value, {{}, paths.from(), paths.to()});
        ReportValue& names = value.items[0];
        names.kind = Kind::list;
        names.items.clear();
        for (const std::string& n : g.names) names.items.push_back(reportText(n));
        return value;
      },
      stream);
}

void mixesBody(const TreeDifferences& d, ReportStream& stream) {
  FolderPaths paths(d.folders);
  ReportValue value;
  renderRecords(
      d.mixes.size(),
      [&](size_t k) -> const ReportValue& {
        const MixRecord& m = d.mixes[k];
        paths.at(m.folder);
        return textRecord(value, {m.namefrom, paths.from(), paths.to()});
      },
      stream);
}

size_t nameCount(const std::vector<UniqueGroup>& groups) {
  size_t count = 0;
  for (const UniqueGroup& g : groups) count += g.names.size();
  return count;
}

}  // namespace

ReportValue reportText(std::string_view text) {
  return {Kind::text, text, {}};
}

ReportValue reportRecord(std::vector<ReportValue> fields) {
  return {Kind::record, {}, std::move(fields)};
}

ReportValue reportList(std::vector<ReportValue> items) {
  return {Kind::list, {}, std::move(items)};
}

void ReportStream::write(std::string_view piece) {
  std::string escaped;
  if (escaping && !support::isascii(piece)) {
    escaped = support::escapedForm(piece);
    piece = escaped;
  }
  if (collect) {
    *collect += piece;
    return;
  }
  pending += piece;
  constexpr size_t kBlock = 64 * 1024;
  if (escaping ? piece.find('\n') != std::string_view::npos : pending.size() >= kBlock) flush();
}

void ReportStream::flush() {
  const size_t end = pending.rfind('\n');
  if (end == std::string::npos) return;
  if (escaping) {
    // Each line in a write of its own, as every message there.
    size_t start = 0;
    for (size_t at; (at = pending.find('\n', start)) <= end; start = at + 1) {
      support::writeRaw(std::string_view(pending).substr(start, at + 1 - start));
    }
  } else {
    support::writeRaw(std::string_view(pending).substr(0, end + 1));
  }
  pending.erase(0, end + 1);
}

void renderValue(const ReportValue& value, int indent, int reserve, ReportStream& out) {
  const int room = kWidth - indent - reserve;
  if (oneLineWidth(value, room) <= room) {
    out.scratch.clear();
    appendOneLine(value, out.scratch);
    out.write(out.scratch);
    return;
  }
  if (value.kind == Kind::text) {
    renderText(value.text, indent, reserve, out);
    return;
  }
  out.write(value.kind == Kind::list ? "[" : "(");
  const std::string separator = ",\n" + std::string(static_cast<size_t>(indent) + 1, ' ');
  for (size_t k = 0; k < value.items.size(); ++k) {
    const bool last = k + 1 == value.items.size();
    if (k > 0) out.write(separator);
    renderValue(value.items[k], indent + 1, last ? reserve + 1 : 1, out);
  }
  out.write(value.kind == Kind::list ? "]" : ")");
}

std::string renderBody(const ReportValue& body) {
  std::string out;
  ReportStream stream;
  stream.collect = &out;
  renderValue(body, 0, 0, stream);
  return out;
}

void reportdiffs(const TreeDifferences& diffs, bool dorestore) {
  ReportStream stream;
  stream.escaping = support::RunningOnWindows;
  const char* replaced = "**These items will be replaced in dirto by automatic resolution**";
  printSection("SAMEFILE DIFFERENCES: (name, dirfrom, dirto, why)", replaced, stream);
  diffsBody(diffs, stream);
  stream.write("\n");
  stream.flush();
  printSection("UNIQUE ITEMS IN DIRTO: (names, dirfrom, dirto)",
               "**These items will be deleted from dirto by automatic resolution**", stream);
  // In a restore run the TO-only items are kept and say nothing of the change
  // set: the section is empty.
  const std::vector<UniqueGroup> none;
  groupsBody(diffs, dorestore ? none : diffs.uniques.to, stream);
  stream.write("\n");
  stream.flush();
  printSection("UNIQUE ITEMS IN DIRFROM: (names, dirfrom, dirto)",
               "**These items will be copied over to dirto by automatic resolution**", stream);
  groupsBody(diffs, diffs.uniques.from, stream);
  stream.write("\n");
  stream.flush();
  printSection("MIXED MODE NAMES: (name, dirfrom, dirto)", replaced, stream);
  mixesBody(diffs, stream);
  stream.write("\n");
  stream.flush();
}

void summaryreport(const RunState& state, const TreeDifferences& diffs, bool dorestore) {
  trace(1, kRule, "\n*Summary");
  trace(1, "Compared    =>", state.countcompare.text());
  const std::string uniqueto = dorestore ? "n/a" : std::to_string(nameCount(diffs.uniques.to));
  trace(1, "Differences => samefile: " + std::to_string(diffs.diffs.size()) + ", uniqueto: " +
               uniqueto + ", uniquefrom: " + std::to_string(nameCount(diffs.uniques.from)) +
               ", mixedmode: " + std::to_string(diffs.mixes.size()));
  trace(1, "Changed:\n" + state.countresolve.text());
  if (state.anyErrorsReported || state.copyErrorsReported || state.backup.copyErrorsReported ||
      support::errorLinePrinted()) {
    trace(1, "**There are error messages in the log file above: see \"**Error\"");
  }
  trace(1, kRule);
  trace(1, "Finished.");
}

}  // namespace engine
