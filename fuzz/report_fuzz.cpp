// The quoted form and the report's rendering on any texts.
//
// The quoted form reads back as the text; the escaped form is pure ASCII and
// reads back as well; a shown path is the text itself unless it holds a
// control character, and never holds one. A report body (the texts of the
// input, parted by NUL bytes, put in records of one of the report's three
// shapes) keeps to the 80-column rules: only printable characters and line
// breaks; one line when its one-line form fits; a line over 80 columns holds
// one text piece that could not be cut (one run of non-blanks and the blanks
// after it); and the pieces, read back in order, give the texts in order.
#include <string>
#include <vector>

#include "engine/report.h"
#include "fuzz/fuzz_util.h"
#include "support/textform.h"

namespace {

using engine::ReportValue;

void checkQuotedForms(std::string_view t) {
  for (const bool escaping : {false, true}) {
    const std::string q = support::quotedForm(t, escaping);
    size_t at = 0;
    const std::optional<std::string> back = fuzz::unquote(q, at);
    fuzz::check(back && *back == t && at == q.size(), "the quoted form does not read back", q);
    if (escaping) fuzz::check(support::isascii(q), "the escaped form is not ASCII", q);
  }
  const std::string shown = support::shownPath(t);
  fuzz::check(!support::hasControlChar(shown), "a shown path holds a control character", shown);
  fuzz::check((shown == t) != support::hasControlChar(t), "a shown path changed a plain text", t);
}

// The body of the input's texts in records of the shape `shape`: (name,
// dirfrom, dirto, why), ([names], dirfrom, dirto) or (name, dirfrom, dirto).
ReportValue bodyOf(const std::vector<std::string_view>& texts, unsigned shape) {
  std::vector<ReportValue> records;
  size_t k = 0;
  auto next = [&] { return engine::reportText(k < texts.size() ? texts[k++] : ""); };
  while (k < texts.size()) {
    std::vector<ReportValue> fields;
    if (shape == 1) {
      std::vector<ReportValue> names;
      const size_t count = 1 + texts[k].size() % 3;
      for (size_t n = 0; n < count; ++n) names.push_back(next());
      fields.push_back(engine::reportList(std::move(names)));
    }
    for (int f = shape == 1 ? 1 : 0; f < (shape == 0 ? 4 : 3); ++f) fields.push_back(next());
    records.push_back(engine::reportRecord(std::move(fields)));
  }
  return engine::reportList(std::move(records));
}

std::string oneLineForm(const ReportValue& v) {
  if (v.kind == ReportValue::Kind::text) return support::quotedForm(v.text);
  std::string out = v.kind == ReportValue::Kind::list ? "[" : "(";
  for (size_t k = 0; k < v.items.size(); ++k) out += (k ? ", " : "") + oneLineForm(v.items[k]);
  return out + (v.kind == ReportValue::Kind::list ? "]" : ")");
}

bool isBlank(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool isLineEnd(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
}

// True when `piece` is one run: non-blanks, then blanks only, with a line end
// at most as its last character.
bool oneRun(std::string_view piece) {
  bool inBlanks = false;
  for (size_t at = 0; at < piece.size();) {
    const support::Decoded d = support::decodeAt(piece, at);
    at += d.bytes;
    if (isLineEnd(d.cp) && at < piece.size() &&
        !(d.cp == '\r' && at + 1 == piece.size() && piece[at] == '\n')) {
      return false;
    }
    if (inBlanks && !isBlank(d.cp)) return false;
    inBlanks = inBlanks || isBlank(d.cp);
  }
  return true;
}

void checkBody(const std::vector<std::string_view>& texts, unsigned shape) {
  const ReportValue body = bodyOf(texts, shape);
  const std::string out = engine::renderBody(body);
  for (size_t at = 0; at < out.size();) {
    const support::Decoded d = support::decodeAt(out, at);
    fuzz::check(d.cp == '\n' || support::isPrintable(d.cp), "a body holds an unprintable character",
                out);
    at += d.bytes;
  }
  const std::string one = oneLineForm(body);
  if (support::charCount(one) <= 80)
    fuzz::check(out == one, "a body that fits is not one line", out);

  // Every text piece, read back, in order; and the lines over 80 columns.
  std::string pieces;
  size_t lineStart = 0;
  int piecesOnLine = 0;
  std::string lastPiece;
  for (size_t at = 0; at <= out.size();) {
    if (at == out.size() || out[at] == '\n') {
      const std::string_view line(out.data() + lineStart, at - lineStart);
      if (support::charCount(line) > 80) {
        fuzz::check(piecesOnLine == 1 && oneRun(lastPiece),
                    "a line over 80 columns holds more than one piece that cannot be cut", line);
      }
      piecesOnLine = 0;
      lineStart = ++at;
      continue;
    }
    if (out[at] == '\'' || out[at] == '"') {
      const std::optional<std::string> piece = fuzz::unquote(out, at);
      fuzz::check(piece.has_value(), "a body holds a broken quoted text", out);
      pieces += *piece;
      lastPiece = *piece;
      ++piecesOnLine;
      continue;
    }
    fuzz::check(std::string_view("[](), ").find(out[at]) != std::string_view::npos,
                "a body holds a stray character", out);
    ++at;
  }
  // The texts the records took, with "" for the fields the input lacked.
  std::string all;
  for (const ReportValue& record : body.items) {
    for (const ReportValue& field : record.items) {
      if (field.kind == ReportValue::Kind::text) {
        all += field.text;
      } else {
        for (const ReportValue& name : field.items) all += name.text;
      }
    }
  }
  fuzz::check(pieces == all, "the pieces of a body do not give its texts back", out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input = fuzz::text(data + 1, size - 1);
  checkQuotedForms(input);
  const std::vector<std::string_view> texts = fuzz::fields(input);
  for (std::string_view t : texts) checkQuotedForms(t);
  checkBody(texts, data[0] % 3u);
  return 0;
}
