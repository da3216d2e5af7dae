#include "copier/arbocopy.h"

namespace copier {

bool anyErrorsReported = false;

}  // namespace copier
