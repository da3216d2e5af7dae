// The tree copier: file, symlink and metadata copies, and whole folders.
#pragma once

namespace copier {

// Set by every "**Error copying" and "**Error creating" report of the tree
// copy; never cleared. The run summary reads it beside the run's own flag.
extern bool anyErrorsReported;

}  // namespace copier
