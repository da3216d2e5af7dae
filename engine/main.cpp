// tarvex: makes the folder tree TO the same as FROM, one way.
#include <exception>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/driver.h"
#include "support/arguments.h"
#include "support/console.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // The walk's listings live in stores that are reused, so its threads
  // allocate little; with an arena per thread each would keep free pages of
  // its own. One arena holds the same work in the least memory.
  ::mallopt(M_ARENA_MAX, 1);
#endif
  try {
    support::Arguments args(argc, argv);
    return engine::tarvexMain(args.argc(), args.argv());
  } catch (const std::exception& e) {
    // A failure that escaped its phase: the run ends here, without a summary.
    support::_print({"**Error: tarvex run ended by an unexpected failure:", e.what()});
    return 1;
  }
}
