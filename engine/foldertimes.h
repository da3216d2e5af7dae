// Folder times after a resolution: a TO folder whose entries changed takes
// its FROM folder's modification time, as a folder made by a tree copy does,
// so that tools that compare folder times find the two the same.
//
// Only a folder's own entries change its time (a change inside a sub-folder
// does not), so each folder is given its time once every change of the run is
// made: the resolution works through the differences in several sweeps, and
// any of them may change an entry of the same folder. A folder where a change
// failed or was declined keeps the time the run left it: its entries are not
// FROM's, and its time says it changed. TO's root also holds the backup root
// and the additions log, which change its time: it takes FROM's root's time
// whenever the run changed anything, after every save and log line.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "engine/records.h"
#include "support/fs.h"

namespace engine {

class FolderTimes {
 public:
  explicit FolderTimes(size_t folders) : state_(folders, State::untouched) {}

  // A change of an entry of TO's folder of pair `folder` was made, or was
  // tried and failed (`made` false), or was declined (`made` false too).
  void changed(FolderIndex folder, bool made);

  // Sets the times; `open` gives the open TO folder of a pair and may fail.
  // A time that cannot be set prints "Could not propagate source-folder
  // times: ignored", as the tree copy does, and is no error.
  void apply(const FolderTable& table,
             const std::function<const support::fs::Dir&(FolderIndex)>& open);

 private:
  enum class State : unsigned char { untouched, changed, differs };
  std::vector<State> state_;
  bool any_ = false;
};

}  // namespace engine
