// tarvex: makes the folder tree TO the same as FROM, one way.
#include <exception>

#include "engine/driver.h"
#include "support/console.h"

int main(int argc, char** argv) {
  try {
    return engine::tarvexMain(argc, argv);
  } catch (const std::exception& e) {
    // A failure that escaped its phase: the run ends here, without a summary.
    support::_print({"**Error: tarvex run ended by an unexpected failure:", e.what()});
    return 1;
  }
}
