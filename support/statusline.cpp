#include "support/statusline.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iterator>
#include <utility>
#include <vector>

#include "support/console_system.h"
#include "support/platform.h"
#include "support/textform.h"

namespace support::statusline {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedraw = std::chrono::milliseconds(100);
// The rate is taken over the last seconds, so that it follows the copies.
constexpr auto kRateWindow = std::chrono::seconds(5);
constexpr auto kRateFirst = std::chrono::seconds(1);
constexpr size_t kMinPath = 8;

// "\r", the line, and an erase to the end of the line: what was there
// before, longer or not, is gone.
constexpr std::string_view kEraseLine = "\r\x1b[K";

struct State {
  bool on = false;
  bool outIsTerminal = false;
  uint64_t total = 0;
  uint64_t started = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::string current;
  bool drawn = false;
  Clock::time_point lastDraw;
  std::deque<std::pair<Clock::time_point, uint64_t>> samples;
};
State s;

// Read by the signal handler as well.
std::atomic<bool> active{false};
std::atomic<bool> shown{false};     // the line is on the screen
std::atomic<bool> lineStart{true};  // the cursor is at the start of a line

void writeErr(std::string_view text) noexcept {
  consolesystem::writeAll(Stream::err, text);
}

size_t terminalWidth() {
  return consolesystem::terminalWidth();
}

// Columns a character takes: two for the wide scripts, one for the rest. A
// combining mark counted as one makes the text shorter than it could be,
// never too long.
size_t columns(char32_t cp) {
  const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                    (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                    (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) ||
                    (cp >= 0x20000 && cp <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The end of `text` in at most `room` columns, behind "..." when cut.
std::string tailIn(std::string_view text, size_t room) {
  std::vector<std::pair<size_t, size_t>> chars;  // offset, columns
  size_t total = 0;
  for (size_t pos = 0; pos < text.size();) {
    const Decoded d = decodeAt(text, pos);
    chars.emplace_back(pos, columns(d.cp));
    total += chars.back().second;
    pos += d.bytes;
  }
  if (total <= room) return std::string(text);
  if (room <= 3) return {};
  size_t used = 0;
  size_t from = text.size();
  for (size_t k = chars.size(); k-- > 0;) {
    if (used + chars[k].second > room - 3) break;
    used += chars[k].second;
    from = chars[k].first;
  }
  return "..." + std::string(text.substr(from));
}

double rateNow(Clock::time_point now) {
  s.samples.emplace_back(now, s.bytes);
  while (s.samples.size() > 2 && now - s.samples[1].first >= kRateWindow) s.samples.pop_front();
  const auto span = now - s.samples.front().first;
  if (span < kRateFirst) return -1;
  return static_cast<double>(s.bytes - s.samples.front().second) /
         std::chrono::duration<double>(span).count();
}

void draw(Clock::time_point now) {
  const Figures figures{
      s.started > 0 ? s.started - 1 : 0, s.total, s.files, s.bytes, rateNow(now), s.current};
  std::string line(kEraseLine.substr(0, 1));
  line += render(figures, terminalWidth());
  line += kEraseLine.substr(1);
  writeErr(line);
  shown = true;
  s.drawn = true;
  s.lastDraw = now;
}

void tick() {
  if (!lineStart) return;  // a question waits on its line
  const Clock::time_point now = Clock::now();
  if (s.drawn && now - s.lastDraw < kRedraw) return;
  draw(now);
}

void erase() {
  if (shown.exchange(false)) writeErr(kEraseLine);
}

}  // namespace

Scope::Scope(uint64_t items) {
  if (!consolesystem::isTerminal(Stream::err)) return;
  s = State{};
  s.on = true;
  s.total = items;
  s.outIsTerminal = consolesystem::isTerminal(Stream::out);
  lineStart = true;
  active = true;
}

Scope::~Scope() {
  if (!s.on) return;
  erase();
  active = false;
  s = State{};
}

void item(std::string_view folder, std::string_view name) {
  if (!s.on) return;
  ++s.started;
  s.current.assign(folder);
  s.current += hostSeparator();
  s.current += name;
  tick();
}

void file(std::string_view path) {
  if (!s.on) return;
  ++s.files;
  s.current.assign(path);
  tick();
}

void copied(uint64_t bytes) {
  if (!s.on) return;
  s.bytes += bytes;
  tick();
}

void beforeWrite(std::string_view text, bool toStdout) {
  if (!s.on || text.empty()) return;
  erase();
  // Output that goes elsewhere than the terminal leaves its cursor alone.
  if (!toStdout || s.outIsTerminal) lineStart = text.back() == '\n';
}

void endFromSignal() noexcept {
  if (!active) return;
  if (shown.exchange(false)) {
    writeErr(kEraseLine);
  } else if (!lineStart) {
    writeErr("\n");
  }
}

std::string withSeparators(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

std::string byteSize(double bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  size_t unit = 0;
  while (bytes >= 999.95 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000;
    ++unit;
  }
  char out[32];
  if (unit == 0) {
    std::snprintf(out, sizeof out, "%.0f B", bytes);
  } else {
    std::snprintf(out, sizeof out, bytes < 99.95 ? "%.1f %s" : "%.0f %s", bytes, kUnits[unit]);
  }
  return out;
}

std::string render(const Figures& f, size_t width) {
  const size_t room = width > 1 ? width - 1 : 0;
  std::string line = withSeparators(f.itemsDone) + "/" + withSeparators(f.itemsTotal) + " items";
  if (f.files > 0) line += "  " + withSeparators(f.files) + (f.files == 1 ? " file" : " files");
  if (f.bytes > 0) {
    line += "  " + byteSize(static_cast<double>(f.bytes));
    if (f.rate >= 0) line += "  " + byteSize(f.rate) + "/s";
  }
  if (line.size() >= room) return line.substr(0, room);
  // A path needs some room to tell anything.
  const size_t left = room - line.size();
  if (left < 2 + kMinPath) return line;
  // Names reach the terminal in the form that no terminal takes as a command.
  const std::string path = isValidUtf8(f.current) && !hasControlChar(f.current)
                               ? std::string(f.current)
                               : quotedForm(f.current);
  line += "  " + tailIn(path, left - 2);
  return line;
}

}  // namespace support::statusline
