#include "engine/report.h"

#include "engine/trace.h"
#include "support/console.h"
#include "support/platform.h"
#include "support/textform.h"

namespace engine {
namespace {

constexpr int kWidth = 80;

using Kind = ReportValue::Kind;

int width(std::string_view text) {
  return static_cast<int>(support::charCount(text));
}

std::string oneLine(const ReportValue& v) {
  if (v.kind == Kind::text) return support::quotedForm(v.text);
  std::string out = v.kind == Kind::list ? "[" : "(";
  for (size_t k = 0; k < v.items.size(); ++k) {
    if (k > 0) out += ", ";
    out += oneLine(v.items[k]);
  }
  out += v.kind == Kind::list ? "]" : ")";
  return out;
}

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
    if (width(support::quotedForm(candidate)) > limit) {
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
    if (width(support::quotedForm(lines[k])) <= lineLimit) {
      pieces.emplace_back(lines[k]);
    } else {
      cutLine(lines[k], limit, last ? limit - reserve : limit, pieces);
    }
  }
  return pieces;
}

void renderText(std::string_view text, int indent, int reserve, ReportStream& out) {
  const std::vector<std::string> pieces = cutText(text, indent, reserve);
  if (pieces.size() <= 1) {
    out.write(support::quotedForm(text));
    return;
  }
  const std::string lead = "\n" + std::string(static_cast<size_t>(indent), ' ');
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) out.write(lead);
    out.write(support::quotedForm(pieces[k]));
  }
}

ReportValue diffsList(const std::vector<DiffRecord>& diffs) {
  std::vector<ReportValue> items;
  for (const DiffRecord& d : diffs) {
    items.push_back(reportRecord(
        {reportText(d.namefrom), reportText(d.dirfrom), reportText(d.dirto), reportText(d.why)}));
  }
  return reportList(std::move(items));
}

ReportValue groupsList(const std::vector<UniqueGroup>& groups) {
  std::vector<ReportValue> items;
  for (const UniqueGroup& g : groups) {
    std::vector<ReportValue> names;
    for (const std::string& n : g.names) names.push_back(reportText(n));
    items.push_back(
        reportRecord({reportList(std::move(names)), reportText(g.dirfrom), reportText(g.dirto)}));
  }
  return reportList(std::move(items));
}

ReportValue mixesList(const std::vector<MixRecord>& mixes) {
  std::vector<ReportValue> items;
  for (const MixRecord& m : mixes) {
    items.push_back(
        reportRecord({reportText(m.namefrom), reportText(m.dirfrom), reportText(m.dirto)}));
  }
  return reportList(std::move(items));
}

void printSection(std::string_view heading, std::string_view notice, const ReportValue& body,
                  ReportStream& stream) {
  stream.write(kRule + "\n" + std::string(heading) + "\n" + std::string(notice) + "\n\n");
  renderValue(body, 0, 0, stream);
  stream.write("\n");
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
  size_t start = 0;
  for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    support::writeRaw(std::string_view(pending).substr(start, end + 1 - start));
  }
  pending.erase(0, start);
}

void renderValue(const ReportValue& value, int indent, int reserve, ReportStream& out) {
  const std::string one = oneLine(value);
  if (width(one) <= kWidth - indent - reserve) {
    out.write(one);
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
  ReportStream stream{false, &out, {}};
  renderValue(body, 0, 0, stream);
  return out;
}

void reportdiffs(const TreeDifferences& diffs, bool dorestore) {
  ReportStream stream{support::RunningOnWindows, nullptr, {}};
  const char* replaced = "**These items will be replaced in dirto by automatic resolution**";
  printSection("SAMEFILE DIFFERENCES: (name, dirfrom, dirto, why)", replaced,
               diffsList(diffs.diffs), stream);
  printSection("UNIQUE ITEMS IN DIRTO: (names, dirfrom, dirto)",
               "**These items will be deleted from dirto by automatic resolution**",
               dorestore ? reportList({}) : groupsList(diffs.uniques.to), stream);
  printSection("UNIQUE ITEMS IN DIRFROM: (names, dirfrom, dirto)",
               "**These items will be copied over to dirto by automatic resolution**",
               groupsList(diffs.uniques.from), stream);
  printSection("MIXED MODE NAMES: (name, dirfrom, dirto)", replaced, mixesList(diffs.mixes),
               stream);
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
