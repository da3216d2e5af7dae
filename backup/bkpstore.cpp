#include "backup/bkpstore.h"

#include "support/settings.h"

namespace backup {

int MAXBACKUPS = support::kDefaultMaxBackups;

}  // namespace backup
