// Text forms shared by the report, the console and error details.
//
// Names on Linux are byte strings that are usually, but not always, UTF-8.
// Every routine here decodes strictly and takes a byte that does not start a
// valid sequence as one character of its own, the lone surrogate U+DC80 plus
// the byte's value; it is then shown escaped (\udcff) and never lost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// mingw-w64's <ctype.h>, which <string> includes, makes isascii a macro;
// support::isascii is our own function.
#undef isascii

namespace support {

struct Decoded {
  char32_t cp;     // the code point, or 0xDC00 + byte for an undecodable byte
  unsigned bytes;  // how many bytes of the text it took (1 to 4)
};

// Decodes the character at byte offset `pos` of `text` (pos < text.size()).
Decoded decodeAt(std::string_view text, size_t pos);

// Appends the UTF-8 form of `cp` (the three bytes of its value for a
// surrogate, which valid UTF-8 never holds).
void appendUtf8(std::string& out, char32_t cp);

// True when `text` is valid UTF-8 throughout.
bool isValidUtf8(std::string_view text);

// Number of characters (code points, and undecodable bytes) in `text`.
size_t charCount(std::string_view text);

// True for characters shown as themselves in the quoted form: everything but
// control, format, surrogate, private-use and unassigned characters and the
// separators other than the blank.
bool isPrintable(char32_t cp);

// True when every byte of `text` is below 128.
bool isascii(std::string_view text);

// The quoted form of a text: in single quotes (double quotes when it holds a
// single quote and no double quote), with backslashes doubled, the enclosing
// quote escaped, \t \n \r, and \xhh, \uhhhh or \Uhhhhhhhh for every character
// that is not printable. With `escapeNonAscii` every character of code 128 or
// more is escaped as well: this is the escaped, pure-ASCII console form.
std::string quotedForm(std::string_view text, bool escapeNonAscii = false);
// The same, appended to `out`.
void appendQuotedForm(std::string& out, std::string_view text, bool escapeNonAscii = false);

// The number of characters of quotedForm(text), counted without making it.
// Counting stops once it passes `limit`: the answer is then some number over
// `limit`.
size_t quotedWidth(std::string_view text, size_t limit = SIZE_MAX);

// True when `text` holds a character that could end a line or steer a
// terminal: C0 controls, DEL, C1 controls (as characters, not as the bytes of
// other characters), U+2028 and U+2029.
bool hasControlChar(std::string_view text);

// A path or name as an output line shows it: as it stands, or in its quoted
// form when it holds a control character, so that no name from a tree or a
// log can forge a line or reach a terminal as an escape sequence.
std::string shownPath(std::string_view text);

// The shown form of `text`: `text` itself, or its quoted form kept in `room`.
std::string_view shownView(std::string_view text, std::string& room);

// Shorthand for the escaped form.
inline std::string escapedForm(std::string_view text) {
  return quotedForm(text, true);
}

}  // namespace support
