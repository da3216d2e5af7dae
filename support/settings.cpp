#include "support/settings.h"

#include <toml++/toml.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "support/failure.h"
#include "support/fs.h"

namespace support {
namespace {

// A hand-edited settings file is a few kilobytes; anything far larger is not
// one, and is refused rather than read into memory whole.
constexpr size_t kMaxSettingsSize = size_t{1} << 20;

// Reads the settings file whole. It must be a regular file: the open does not
// wait (a named pipe would block it), and a pipe, a device or a folder is
// refused after the open, before anything is read from it.
std::string readWholeFile(const std::string& path) {
  const fs::OpenFile file = fs::openForReading(path);
  if (file.st.kind != fs::Kind::file) throwError("the settings file is not a regular file", path);
  if (static_cast<uint64_t>(file.st.size) > kMaxSettingsSize) {
    throwError("the settings file is too large to be one (over 1 MiB)", path);
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const size_t n =
        fs::preadSome(file.fd, buf, sizeof buf, static_cast<int64_t>(text.size()), path);
    if (n == 0) return text;
    text.append(buf, n);
    if (text.size() > kMaxSettingsSize) {
      throwError("the settings file is too large to be one (over 1 MiB)", path);
    }
  }
}

std::string_view trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The value text of a line that sets MAXBACKUPS at the top level, or
// nothing for any other line.
std::optional<std::string_view> maxBackupsValue(std::string_view line) {
  line = trimmed(line);
  for (std::string_view key : {"MAXBACKUPS", "\"MAXBACKUPS\"", "'MAXBACKUPS'"}) {
    if (!line.starts_with(key)) continue;
    const std::string_view rest = trimmed(line.substr(key.size()));
    if (rest.starts_with('=')) return trimmed(rest.substr(1));
  }
  return std::nullopt;
}

// Tables and values nested deeper than this are refused before the file is
// parsed: the parser builds and frees them by recursion, one call per level,
// so a deep enough key ("a.a.a...") would overflow the stack. No settings
// file needs more than a few levels.
constexpr size_t kMaxNesting = 64;

// Where a settings text first nests deeper than kMaxNesting: its line, or
// nothing. Levels count the parts of dotted keys and table headers, inline
// tables and arrays. The text is scanned as TOML is written (strings,
// comments, keys, values), closely enough to count levels; its syntax is the
// parser's to judge.
std::optional<size_t> tooDeep(std::string_view text) {
  struct Open {
    char closer;  // ']' of an array, '}' of an inline table
    size_t depth;
  };
  std::vector<Open> open;
  size_t line = 1, tableDepth = 0, keyParts = 0, headerParts = 0;
  bool keyExpected = true, inKey = false, inHeader = false;
  auto deeper = [&](size_t depth) { return depth > kMaxNesting; };
  // The depth of a value: that of the table or array it belongs to.
  auto valueDepth = [&] { return (open.empty() ? tableDepth : open.back().depth) + keyParts; };
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\n') {
      ++line;
      if (open.empty()) keyExpected = true;
      continue;
    }
    if (c == '#') {  // a comment runs to the line's end
      while (at + 1 < text.size() && text[at + 1] != '\n') ++at;
      continue;
    }
    if (c == '"' || c == '\'') {
      const bool triple = text.substr(at, 3) == std::string(3, c);
      const std::string_view closer = triple ? text.substr(at, 3) : text.substr(at, 1);
      at += closer.size();
      while (at < text.size() && text.substr(at, closer.size()) != closer) {
        if (text[at] == '\n') ++line;
        if (c == '"' && text[at] == '\\') ++at;  // an escaped character
        ++at;
      }
      at += closer.size() - 1;
      if (keyExpected) keyExpected = false, inKey = true, keyParts = 1;  // a quoted key
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (keyExpected && c == '[' && open.empty()) {  // a table header
      keyExpected = false;
      inHeader = true;
      headerParts = 1;
      if (at + 1 < text.size() && text[at + 1] == '[') ++at;
      continue;
    }
    if (inHeader) {
      if (c == '.' && deeper(++headerParts)) return line;
      if (c == ']') inHeader = false, tableDepth = headerParts;
      continue;
    }
    if (keyExpected && c != '}' && c != ']') keyExpected = false, inKey = true, keyParts = 1;
    if (inKey) {
      if (c == '.') ++keyParts;
      if (c != '=') continue;
      inKey = false;
      if (deeper(valueDepth())) return line;
      continue;
    }
    if (c == '{' || c == '[') {
      const size_t depth =
          (open.empty() || open.back().closer == '}' ? valueDepth() : open.back().depth) + 1;
      if (deeper(depth)) return line;
      open.push_back({c == '{' ? '}' : ']', depth});
      keyParts = 0;
      keyExpected = c == '{';
    } else if (!open.empty() && c == open.back().closer) {
      open.pop_back();
    } else if (c == ',' && !open.empty() && open.back().closer == '}') {
      keyExpected = true;
    }
  }
  return std::nullopt;
}

struct ParsedSettings {
  toml::table table;
  // The text of MAXBACKUPS's value when the file parses only without it.
  std::optional<std::string> maxBackupsText;
};

[[noreturn]] void throwParseError(const toml::parse_error& e, const std::string& path) {
  const auto& at = e.source().begin;
  throwError(std::string(e.description()) + " (line " + std::to_string(at.line) + ", column " +
                 std::to_string(at.column) + ")",
             path);
}

// Parses the settings file. A file that parses only once its MAXBACKUPS
// lines are taken out (a number too large for TOML's integers, a word) is
// read without them, and the first such line's value kept as text: nothing
// about MAXBACKUPS may stop start-up, for it has a fallback of its own.
ParsedSettings parseSettings(std::string_view text, const std::string& path) {
  if (const std::optional<size_t> line = tooDeep(text)) {
    throwError("keys or values nested deeper than " + std::to_string(kMaxNesting) +
                   " levels (line " + std::to_string(*line) + ")",
               path);
  }
  try {
    return {toml::parse(text, path), std::nullopt};
  } catch (const toml::parse_error& e) {
    std::string without;
    std::optional<std::string> value;
    bool inTable = false;  // MAXBACKUPS is a top-level key
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      const std::string_view line(text.data() + at, end - at);
      inTable = inTable || trimmed(line).starts_with('[');
      const std::optional<std::string_view> found = inTable ? std::nullopt : maxBackupsValue(line);
      if (found && !value) value = std::string(*found);
      without.append(found ? "#" : "").append(line).append("\n");
      at = end + 1;
    }
    if (!value) throwParseError(e, path);
    try {
      return {toml::parse(without, path), std::move(value)};
    } catch (const toml::parse_error&) {
      throwParseError(e, path);
    }
  }
}

std::vector<std::string> patternList(const toml::table& table, const char* key,
                                     const std::string& path) {
  const toml::array* list = table[key].as_array();
  if (!list) {
    throwError(
        std::string(key) + (table.contains(key) ? " is not a list of patterns" : " is not defined"),
        path);
  }
  std::vector<std::string> out;
  for (const toml::node& item : *list) {
    const auto* text = item.as_string();
    if (!text) throwError(std::string(key) + " holds an item that is not a text", path);
    out.push_back(text->get());
  }
  return out;
}

constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();

// A whole number written in decimal digits (with TOML's underscores between
// them), however long: beyond the 64-bit range it stands at the range's end.
std::optional<int64_t> longDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
  int64_t value = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (c == '_' && text[k - 1] != '_') continue;
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value > (kMost - digit) / 10) return negative ? kLeast : kMost;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// MAXBACKUPS from its node: a whole number at its value, a floating-point
// value that is whole at its value (beyond the 64-bit range at the range's
// end); anything else has no value.
std::optional<int64_t> wholeNumber(const toml::node* node) {
  if (!node) return std::nullopt;
  if (const auto n = node->value_exact<int64_t>()) return *n;
  const auto d = node->value_exact<double>();
  if (!d || std::isnan(*d) || *d != std::trunc(*d)) return std::nullopt;
  if (*d >= 0x1p63) return kMost;
  if (*d < -0x1p63) return kLeast;
  return static_cast<int64_t>(*d);
}

// MAXBACKUPS from the text of its value, taken from a line TOML refused.
std::optional<int64_t> wholeNumber(std::string value) {
  // A comment may follow a number; a number holds no '#'.
  const size_t hash = value.find('#');
  if (hash != std::string::npos) value.resize(hash);
  const std::string_view text = trimmed(value);
  if (const auto n = longDecimal(text)) return *n;
  try {
    const toml::table alone = toml::parse("v = " + std::string(text));
    return wholeNumber(alone.get("v"));
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

template <typename T>
T requiredValue(const toml::table& table, const char* key, const char* what,
                const std::string& path) {
  const auto value = table[key].value_exact<T>();
  if (!value) {
    throwError(std::string(key) + (table.contains(key) ? " is not " + std::string(what)
                                                       : std::string(" is not defined")),
               path);
  }
  return *value;
}

}  // namespace

LauncherSettings loadLauncherSettings(const std::string& path) {
  const toml::table table = parseSettings(readWholeFile(path), path).table;
  LauncherSettings s;
  s.LOGEDITORPOPUP = requiredValue<bool>(table, "LOGEDITORPOPUP", "true or false", path);
  s.DEFAULTLOGDIR = requiredValue<std::string>(table, "DEFAULTLOGDIR", "a text", path);
  s.MACSLIDEDOWN = requiredValue<bool>(table, "MACSLIDEDOWN", "true or false", path);
  s.TEXTAREAHEIGHT = requiredValue<int64_t>(table, "TEXTAREAHEIGHT", "a whole number", path);
  s.TEXTAREAWIDTH = requiredValue<int64_t>(table, "TEXTAREAWIDTH", "a whole number", path);
  s.TEXTAREAFONT = requiredValue<std::string>(table, "TEXTAREAFONT", "a text", path);
  const auto color = table["TEXTAREACOLOR"];
  if (const auto* one = color.as_string()) {
    if (!one->get().empty()) s.TEXTAREACOLOR.push_back(one->get());
  } else if (const auto* list = color.as_array()) {
    for (const toml::node& item : *list) {
      const auto* text = item.as_string();
      if (!text) throwError("TEXTAREACOLOR holds an item that is not a text", path);
      s.TEXTAREACOLOR.push_back(text->get());
    }
  } else {
    throwError(table.contains("TEXTAREACOLOR") ? "TEXTAREACOLOR is not a text or a list of texts"
                                               : "TEXTAREACOLOR is not defined",
               path);
  }
  return s;
}

CruftSettings loadCruftSettings(const std::string& path) {
  return cruftSettingsFromText(readWholeFile(path), path);
}

CruftSettings cruftSettingsFromText(std::string_view text, const std::string& path) {
  const toml::table table = parseSettings(text, path).table;
  CruftSettings s;
  const auto neutral = table["CRUFTCASENEUTRAL"].value_exact<bool>();
  if (!neutral) {
    throwError(table.contains("CRUFTCASENEUTRAL") ? "CRUFTCASENEUTRAL is not true or false"
                                                  : "CRUFTCASENEUTRAL is not defined",
               path);
  }
  s.CRUFTCASENEUTRAL = *neutral;
  s.CRUFT_SKIP = patternList(table, "CRUFT_SKIP", path);
  s.CRUFT_KEEP = patternList(table, "CRUFT_KEEP", path);
  return s;
}

int64_t loadMaxBackups(const std::string& path) {
  try {
    return maxBackupsFromText(readWholeFile(path));
  } catch (const Failure&) {
    return kDefaultMaxBackups;
  }
}

int64_t maxBackupsFromText(std::string_view text) {
  try {
    ParsedSettings parsed = parseSettings(text, "");
    const std::optional<int64_t> value = parsed.maxBackupsText
                                             ? wholeNumber(std::move(*parsed.maxBackupsText))
                                             : wholeNumber(parsed.table.get("MAXBACKUPS"));
    if (value) return *value;
  } catch (const Failure&) {
  }
  return kDefaultMaxBackups;
}

}  // namespace support
