#include "engine/foldertimes.h"

#include "support/console.h"
#include "support/failure.h"

namespace engine {
namespace fs = support::fs;

void FolderTimes::changed(FolderIndex folder, bool made) {
  if (folder >= state_.size()) return;
  any_ = true;
  if (!made) {
    state_[folder] = State::differs;
  } else if (state_[folder] == State::untouched) {
    state_[folder] = State::changed;
  }
}

void FolderTimes::apply(const FolderTable& table,
                        const std::function<const fs::Dir&(FolderIndex)>& open) {
  if (!any_ || table.size() == 0) return;
  // The root (pair 0) last: the saves of the run changed it too.
  if (state_[0] == State::untouched) state_[0] = State::changed;
  for (size_t k = state_.size(); k-- > 0;) {
    if (state_[k] != State::changed) continue;
    const auto folder = static_cast<FolderIndex>(k);
    try {
      // Its access time is TO's own: only the modification time says what
      // the folder holds.
      fs::setTimes(fs::folderTarget(open(folder)), fs::kKeepTime, table[folder].modifiedfrom);
    } catch (const support::Failure&) {
      support::_print({"Could not propagate source-folder times: ignored"});
    }
  }
}

}  // namespace engine
