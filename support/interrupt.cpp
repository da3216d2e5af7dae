#include "support/interrupt.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "support/console_system.h"
#include "support/interrupt_system.h"
#include "support/statusline.h"
#include "support/textform.h"

namespace support::interrupt {
namespace {

// --- The temporaries in hand ---------------------------------------------------

// The copy's workers hold a bounded number of temporaries at once
// (copier/copyahead.h), the resolution one more: the slots leave room.
constexpr intptr_t kFree = -1, kClaimed = -2;
struct Slot {
  std::atomic<intptr_t> dir{kFree};  // a folder once the name is in place
  char name[64];
};
Slot slots[64];
// Set first by the handler: a temporary held from then on is removed at once.
std::atomic<bool> ending{false};

// --- The line --------------------------------------------------------------------

// Two buffers: the handler writes the published one while the other is made.
constexpr size_t kAdviceMax = 16384;
char advice[2][kAdviceMax];
size_t adviceLength[2];
std::atomic<int> published{-1};

struct Run {
  bool active = false;
  std::string toroot;
  bool backup = false;
  std::string runfolder;  // once made
};
Run run;

std::string composeAdvice() {
  if (!run.backup) {
    return "TO may be partly updated. To finish the run, run the same command again (a run "
           "without -backup cannot be undone).";
  }
  if (run.runfolder.empty()) {
    return "To finish the run, run the same command again. It had saved and added nothing "
           "yet, so it has nothing to undo.";
  }
  return "TO may be partly updated. To finish the run, run the same command again; to undo it, "
         "run: tarvex " +
         shellWord(run.runfolder) + " " + shellWord(run.toroot) + " -restore -auto";
}

void publishAdvice() {
  const int next = published.load(std::memory_order_relaxed) == 0 ? 1 : 0;
  std::string text = composeAdvice() + "\n";
  if (text.size() > kAdviceMax) text = text.substr(0, kAdviceMax - 1) + "\n";
  std::memcpy(advice[next], text.data(), text.size());
  adviceLength[next] = text.size();
  published.store(next, std::memory_order_release);
}

void writeText(const char* text) noexcept {
  consolesystem::writeAll(Stream::err, text);
}

}  // namespace

// Async-signal-safe throughout: the system's removal of each temporary,
// and writes.
void interrupted(const char* name) noexcept {
  ending.store(true);
  for (Slot& slot : slots) {
    const intptr_t dir = slot.dir.load(std::memory_order_acquire);
    if (dir >= 0) system::removeTemp(dir, slot.name);
  }
  statusline::endFromSignal();
  writeText("**Run interrupted by ");
  writeText(name);
  writeText(": ");
  const int k = published.load(std::memory_order_acquire);
  if (k >= 0) consolesystem::writeAll(Stream::err, std::string_view(advice[k], adviceLength[k]));
}

namespace {}  // namespace

Scope::Scope(const std::string& toroot, bool backup) {
  run.active = true;
  run.toroot = toroot;
  run.backup = backup;
  run.runfolder.clear();
  publishAdvice();
  system::install();
}

Scope::~Scope() {
  system::restore();
  run.active = false;
}

void noteRunFolder(const std::string& path) {
  if (!run.active) return;
  run.runfolder = path;
  publishAdvice();
}

int holdTemp(intptr_t dir, std::string_view name) noexcept {
  if (dir < 0 || name.size() >= sizeof(Slot::name)) return -1;
  for (int k = 0; k < static_cast<int>(std::size(slots)); ++k) {
    Slot& slot = slots[k];
    // Claimed first, so that no other thread writes the same name.
    intptr_t free = kFree;
    if (!slot.dir.compare_exchange_strong(free, kClaimed, std::memory_order_acquire)) continue;
    std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    slot.dir.store(dir);
    // Either the handler sees the slot or this thread sees the handler's
    // mark (both in one total order): no temporary escapes both.
    if (ending.load()) system::removeTemp(dir, slot.name);
    return k;
  }
  return -1;
}

void releaseTemp(int slot) noexcept {
  if (slot >= 0) slots[slot].dir.store(kFree, std::memory_order_release);
}

std::string adviceForTests() {
  const int k = published.load(std::memory_order_acquire);
  return k < 0 ? std::string() : std::string(advice[k], adviceLength[k]);
}

std::string shellWord(std::string_view text) {
  if (hasControlChar(text)) return quotedForm(text);
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789_-+./,:@%=") == std::string_view::npos;
  if (plain) return std::string(text);
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace support::interrupt
