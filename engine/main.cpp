// tarvex: makes the folder tree TO the same as FROM, one way.
#include <exception>

#include "engine/driver.h"
#include "support/arguments.h"
#include "support/console.h"
#include "support/platform.h"

int main(int argc, char** argv) {
  // The walk's listings live in stores that are reused, so its threads
  // allocate little; with an arena per thread each would keep free pages of
  // its own.
  support::useOneHeapArena();
  try {
    support::Arguments args(argc, argv);
    return engine::tarvexMain(args.argc(), args.argv());
  } catch (const std::exception& e) {
    // A failure that escaped its phase: the run ends here, without a summary.
    support::_print({"**Error: tarvex run ended by an unexpected failure:", e.what()});
    return 1;
  }
}
