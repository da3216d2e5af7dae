/*
 * Before an item is added to TO in a backup run, writes that item's path relative to TO as one
 * line of the run folder's additions log. It first lets the session prune old run folders.
 * addLogLine then refuses any path no line can hold. The line is appended to the log in the run
 * folder that openrunfolder opens or makes. A Failure from these steps is printed and never passed
 * on to the copy.
 */
#include "backup/addlog.h"

#include <optional>
#include <string_view>

#include "backup/addlogline.h"
#include "backup/bkpstore.h"
#include "support/console.h"
#include "support/failure.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/platform.h"
#include "support/textform.h"

namespace backup {

namespace fs = support::fs;
using support::Failure;

void noteaddition(Session& session, const std::string& pathto, const std::string& toroot,
                  Backups backups) {
  if (backups == Backups::off) return;
  pruneOrReport(session, toroot, "note-add");
  try {
    const std::optional<std::string_view> relative = support::paths::below(pathto, toroot);
    if (!relative) support::throwError("not an item inside TO", pathto);
    const std::string line = addLogLine(*relative) + (support::RunningOnWindows ? "\r\n" : "\n");
    const fs::Dir& runfolder = openrunfolder(session, toroot);
    fs::appendAt(runfolder, ADDLOGNAME, fs::joinPath(runfolder.path(), ADDLOGNAME), line);
  } catch (const Failure& f) {
    support::_print({"**Error noting add of " + support::shownPath(pathto)});
    support::_print({support::detail(f)});
  }
}

}  // namespace backup
