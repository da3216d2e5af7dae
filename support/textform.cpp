/*
 * Converts byte strings that are usually UTF-8 into forms that are safe to display. decodeAt is
 * the strict decoder underneath: every scan here walks the text one character at a time through
 * it, and a byte it cannot decode counts as one character worth 0xDC00 plus the byte. The quoting
 * routines copy runs of printable ASCII found by plainAsciiEnd in one piece and escape the rest
 * one character at a time. quotedWidth mirrors the default (non-escapeNonAscii) quoted form
 * without building it, so its widths must follow appendEscape's lengths.
 */
#include "support/textform.h"

#include <cstdint>
#include <cstring>

namespace support {
namespace {

constexpr char32_t kUndecodable = 0xDC00;

// Returns 0 for continuation bytes 0x80–0xBF, for 0xC0 and 0xC1 (which can only start overlong
// forms) and for 0xF5 and above (past U+10FFFF).
unsigned expectedLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void appendHex(std::string& out, char kind, char32_t cp, int digits) {
  static const char hex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  // Writes `digits` hex digits, most significant first; 0xE9 with 2 digits gives "\xe9".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
}

// Picks the shortest of the three widths that holds the value: 4, 6 or 10 characters in all, which
// quotedWidth counts the same way.
void appendEscape(std::string& out, char32_t cp) {
  if (cp < 0x100) {
    appendHex(out, 'x', cp, 2);
  } else if (cp < 0x10000) {
    appendHex(out, 'u', cp, 4);
  } else {
    appendHex(out, 'U', cp, 8);
  }
}

}  // namespace

Decoded decodeAt(std::string_view text, size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const unsigned len = expectedLength(lead);
  if (len == 1) return {lead, 1};
  const Decoded bad{kUndecodable + lead, 1};
  if (len == 0 || pos + len > text.size()) return bad;
  // Keeps the payload bits of the lead. For C3 A9: 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 =
  // 0xE9.
  char32_t cp = lead & (0xFF >> (len + 1));
  for (unsigned k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(text[pos + k]);
    if ((c & 0xC0) != 0x80) return bad;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Reject overlong forms, surrogates and values above the Unicode range.
  static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
  return {cp, len};
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decodeAt(text, pos);
    // A valid sequence never decodes into U+DC80–U+DCFF, because surrogates are rejected, so a
    // one-byte result in that range can only be a rejected lead byte.
    if (d.cp >= kUndecodable + 0x80 && d.cp <= kUndecodable + 0xFF && d.bytes == 1) return false;
    pos += d.bytes;
  }
  return true;
}

size_t charCount(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // An undecodable byte advances by one, so every invalid byte counts as one character.
    pos += lead < 0x80 ? 1 : decodeAt(text, pos).bytes;
  }
  return count;
}

bool isascii(std::string_view text) {
  // Eight bytes at a time, the last eight read again where the length is no
  // multiple of eight: every name of a listing passes through here.
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  const size_t n = text.size();
  if (n < 8) {
    uint64_t bits = 0;
    for (char c : text) bits |= static_cast<unsigned char>(c);
    return (bits & 0x80) == 0;
  }
  uint64_t word;
  for (size_t k = 0; k + 8 < n; k += 8) {
    std::memcpy(&word, text.data() + k, 8);
    if (word & kHighBits) return false;
  }
  // Rereads the overlapping tail. Example: for n = 11, words are read at offsets 0 and 3.
  std::memcpy(&word, text.data() + n - 8, 8);
  return (word & kHighBits) == 0;
}

namespace {

// A byte that stands for itself inside quotes.
bool isPlainAscii(char c, char quote) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7F && c != '\\' && c != quote;
}

// The end of the run of such bytes from `pos`, tested eight at a time: most
// names and paths are such a run whole. The run is followed no further than
// `stop`.
size_t plainAsciiEnd(std::string_view text, size_t pos, char quote, size_t stop) {
  // Limits both the word loop and the byte loop to `stop`.
  text = text.substr(0, stop);
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const auto hasZero = [](uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  const uint64_t backslashes = kOnes * static_cast<unsigned char>('\\');
  const uint64_t quotes = kOnes * static_cast<unsigned char>(quote);
  for (; pos + 8 <= text.size(); pos += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + pos, 8);
    // Any byte below 0x20, at 0x7F or above, a backslash or the quote.
    const uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;
    const uint64_t above = ((w + kOnes * 0x01) | w) & kHigh;
    if (below | above | hasZero(w ^ backslashes) | hasZero(w ^ quotes)) break;
  }
  while (pos < text.size() && isPlainAscii(text[pos], quote)) ++pos;
  return pos;
}

}  // namespace

std::string quotedForm(std::string_view text, bool escapeNonAscii) {
  std::string out;
  appendQuotedForm(out, text, escapeNonAscii);
  return out;
}

void appendQuotedForm(std::string& out, std::string_view text, bool escapeNonAscii) {
  const bool hasSingle = text.find('\'') != std::string_view::npos;
  const bool hasDouble = text.find('"') != std::string_view::npos;
  // Double quotes are used only when the text holds a single quote and no double quote; when it
  // holds both, single quotes are used and each single quote inside is escaped.
  const char quote = hasSingle && !hasDouble ? '"' : '\'';
  // Reserves room for the common case of no escapes.
  out.reserve(out.size() + text.size() + 2);
  out += quote;
  for (size_t pos = 0; pos < text.size();) {
    // A run of printable ASCII, the usual case, goes over whole.
    const size_t start = pos;
    pos = plainAsciiEnd(text, pos, quote, text.size());
    out.append(text.substr(start, pos - start));
    // The run stopped at a byte that needs a look. A backslash or the quote byte is always ASCII,
    // so it decodes as itself.
    if (pos == text.size()) break;
    const Decoded d = decodeAt(text, pos);
    const char32_t cp = d.cp;
    if (cp == '\\' || cp == static_cast<char32_t>(quote)) {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if ((escapeNonAscii && cp >= 0x80) || !isPrintable(cp)) {
      appendEscape(out, cp);
    } else {
      // Copies the original bytes of a printable character, which is already valid UTF-8.
      out.append(text.substr(pos, d.bytes));
    }
    pos += d.bytes;
  }
  out += quote;
}

size_t quotedWidth(std::string_view text, size_t limit) {
  const bool hasSingle = text.find('\'') != std::string_view::npos;
  const bool hasDouble = text.find('"') != std::string_view::npos;
  const char quote = hasSingle && !hasDouble ? '"' : '\'';
  size_t width = 2;
  for (size_t pos = 0; pos < text.size() && width <= limit;) {
    // One width per byte: the run need not be followed past the limit.
    const size_t room = limit - width;
    // Allows the run to go one byte past the room. Example: limit 10 and width 2 give room 8, so
    // at most 9 bytes are taken; width 11 then exceeds the limit and the loop stops.
    const size_t stop = room < text.size() - pos ? pos + room + 1 : text.size();
    const size_t end = plainAsciiEnd(text, pos, quote, stop);
    width += end - pos;  // printable ASCII, the usual case
    pos = end;
    if (pos == text.size() || width > limit) break;
    const Decoded d = decodeAt(text, pos);
    if (d.cp == '\\' || d.cp == static_cast<char32_t>(quote) || d.cp == '\t' || d.cp == '\n' ||
        d.cp == '\r') {
      width += 2;
    } else if (!isPrintable(d.cp)) {
      width += d.cp < 0x100 ? 4 : d.cp < 0x10000 ? 6 : 10;
    } else {
      width += 1;
    }
    pos += d.bytes;
  }
  return width;
}

bool hasControlChar(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x20 || lead == 0x7F) return true;
    if (lead < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decodeAt(text, pos);
    // Only decoded characters count. A stray 0x85 byte decodes as 0xDC85 and does not match, while
    // C2 85 (U+0085) does.
    if ((d.cp >= 0x80 && d.cp < 0xA0) || d.cp == 0x2028 || d.cp == 0x2029) return true;
    pos += d.bytes;
  }
  return false;
}

std::string shownPath(std::string_view text) {
  return hasControlChar(text) ? quotedForm(text) : std::string(text);
}

// The result may point into `room`, so `room` must outlive the result and must not change while it
// is in use.
std::string_view shownView(std::string_view text, std::string& room) {
  if (!hasControlChar(text)) return text;
  room = quotedForm(text);
  return room;
}

}  // namespace support
