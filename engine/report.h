// The difference report and the run summary.
//
// The report prints four sections, in the order in which the resolution
// handles them; each body is a bracketed list of records of quoted texts,
// rendered to fit 80 columns. The summary prints the run's counts.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"
#include "engine/runstate.h"

namespace engine {

// Where the report's headings and bodies go. On Windows it escapes every
// written piece that holds a character outside ASCII, so that the report
// stays pure ASCII like every console message there, and writes each line as
// it ends. Elsewhere whole lines are gathered into blocks of some 64 KiB, one
// write each, and a section goes out whole at its end: a report of a million
// lines costs a few hundred writes, and a reader on a pipe still gets only
// whole lines, each section before the next message.
struct ReportStream {
  bool escaping = false;
  std::string* collect = nullptr;  // when set, pieces gather here instead
  std::string pending;             // written, not yet given to the console
  struct CutText {
    std::string text;
    int indent = -1, reserve = -1;
    std::string form;
  };
  std::array<CutText, 4> recentCuts;  // texts too long for a line, as cut
  size_t nextCut = 0;
  std::string scratch;  // a one-line form being made, kept for its room
  void write(std::string_view piece);
  // Gives the console every whole line written.
  void flush();
};

// A value of a report body: a text, or a list or record of values.
struct ReportValue {
  enum class Kind { text, list, record };
  Kind kind = Kind::text;
  std::string_view text;
  std::vector<ReportValue> items;
};

// The three kinds of value.
ReportValue reportText(std::string_view text);
ReportValue reportRecord(std::vector<ReportValue> fields);
ReportValue reportList(std::vector<ReportValue> items);

// Renders `value` at column `indent`, keeping `reserve` characters free after
// it on its last line, within 80 columns; each piece goes to `out`.
void renderValue(const ReportValue& value, int indent, int reserve, ReportStream& out);

// The rendering of a whole section body (indent 0, reserve 0), as one string.
std::string renderBody(const ReportValue& list);

// Prints the four sections of the report. In a restore run the TO-unique
// section is empty: those items are kept and say nothing of the change set.
void reportdiffs(const TreeDifferences& diffs, bool dorestore);

// Prints the summary: counts compared, differences, changes, error notice.
void summaryreport(const RunState& state, const TreeDifferences& diffs, bool dorestore);

// A line of 79 hyphens, the rule above every heading.
inline const std::string kRule(79, '-');

}  // namespace engine
