#include "support/interrupt.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>

#include "support/statusline.h"
#include "support/textform.h"

namespace support::interrupt {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// --- The temporaries in hand ---------------------------------------------------

// A copy holds one temporary at a time; a few slots leave room.
struct Slot {
  std::atomic<int> dirfd{-1};  // -1: free; set last, once the name is in place
  char name[64];
};
Slot slots[4];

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
  struct sigaction old[std::size(kSignals)];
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

void writeAll(const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

void writeText(const char* text) {
  writeAll(text, std::strlen(text));
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

// Async-signal-safe throughout: unlinkat, write, sigaction, raise.
extern "C" void onSignal(int sig) {
  const int savedErrno = errno;
  for (Slot& slot : slots) {
    const int fd = slot.dirfd.load(std::memory_order_acquire);
    if (fd >= 0) ::unlinkat(fd, slot.name, 0);
  }
  statusline::endFromSignal();
  writeText("**Run interrupted by ");
  writeText(signalName(sig));
  writeText(": ");
  const int k = published.load(std::memory_order_acquire);
  if (k >= 0) writeAll(advice[k], adviceLength[k]);
  // The signal now ends the program as it would have without this handler:
  // raised again with its default action, it is delivered once the handler
  // returns and unblocks it.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  errno = savedErrno;
}

}  // namespace

Scope::Scope(const std::string& toroot, bool backup) {
  run.active = true;
  run.toroot = toroot;
  run.backup = backup;
  run.runfolder.clear();
  publishAdvice();
  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigemptyset(&action.sa_mask);
  // One handler at a time: a second signal waits, and the first ends the
  // program.
  for (const int sig : kSignals) ::sigaddset(&action.sa_mask, sig);
  for (size_t k = 0; k < std::size(kSignals); ++k) {
    ::sigaction(kSignals[k], &action, &run.old[k]);
  }
}

Scope::~Scope() {
  for (size_t k = 0; k < std::size(kSignals); ++k) ::sigaction(kSignals[k], &run.old[k], nullptr);
  run.active = false;
}

void noteRunFolder(const std::string& path) {
  if (!run.active) return;
  run.runfolder = path;
  publishAdvice();
}

int holdTemp(int dirfd, std::string_view name) noexcept {
  if (dirfd < 0 || name.size() >= sizeof(Slot::name)) return -1;
  for (int k = 0; k < static_cast<int>(std::size(slots)); ++k) {
    Slot& slot = slots[k];
    if (slot.dirfd.load(std::memory_order_relaxed) >= 0) continue;
    std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    slot.dirfd.store(dirfd, std::memory_order_release);
    return k;
  }
  return -1;
}

void releaseTemp(int slot) noexcept {
  if (slot >= 0) slots[slot].dirfd.store(-1, std::memory_order_release);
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
