// tarvex: makes the folder tree TO the same as FROM, one way.
#include <exception>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/driver.h"
#include "support/console.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Listings are made by the read-ahead threads and freed by the walk's: with
  // an arena per thread each keeps its own free pages, and memory grows with
  // the thread count. Two arenas hold the same work in less.
  ::mallopt(M_ARENA_MAX, 2);
#endif
  try {
    return engine::tarvexMain(argc, argv);
  } catch (const std::exception& e) {
    // A failure that escaped its phase: the run ends here, without a summary.
    support::_print({"**Error: tarvex run ended by an unexpected failure:", e.what()});
    return 1;
  }
}
