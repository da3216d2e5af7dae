// The interrupt module's POSIX body: SIGINT, SIGTERM and SIGHUP.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iterator>

#include "support/interrupt_system.h"

namespace support::interrupt {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction old[std::size(kSignals)];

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

extern "C" void onSignal(int sig) {
  const int savedErrno = errno;
  interrupted(signalName(sig));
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

void system::install() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigemptyset(&action.sa_mask);
  // One handler at a time: a second signal waits, and the first ends the
  // program.
  for (const int sig : kSignals) ::sigaddset(&action.sa_mask, sig);
  for (size_t k = 0; k < std::size(kSignals); ++k) ::sigaction(kSignals[k], &action, &old[k]);
}

void system::restore() {
  for (size_t k = 0; k < std::size(kSignals); ++k) ::sigaction(kSignals[k], &old[k], nullptr);
}

void system::removeTemp(intptr_t dir, const char* name) noexcept {
  ::unlinkat(static_cast<int>(dir), name, 0);
}

}  // namespace support::interrupt
