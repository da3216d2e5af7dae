// arbocheck: checks that one folder tree is a byte-for-byte copy of another.
//
// tarvex decides what to copy from names, kinds, times and sizes; after a
// run, `tarvex -verify` starts this tool on FROM and TO to check the outcome
// by contents. The walk follows tarvex's: both trees in step, one folder pair
// at a time, listings in the order the file system returns them, symlinks
// never followed below the two roots, and the names "__bkp__" and
// "__added__.txt" left out at the top of both trees. Same-named files of equal
// size are read in large blocks until the first differing byte; symlinks are
// compared by their texts; pipes, sockets and devices are never read (one
// put in a file's place after its status was read is an error, never waited
// on). Times and permission bits are not compared.
//
// Each finding is printed as one line on standard output, with one write,
// the moment it is found; a failure to read a folder or an item is printed as
// one line on standard error and the check goes on with the rest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace arbocheck {

// What a check found; every count is of item pairs or of single items.
struct Counts {
  int64_t files = 0;        // same-named file pairs compared
  int64_t folders = 0;      // folder pairs compared, the roots included
  int64_t symlinks = 0;     // same-named symlink pairs compared
  int64_t notcompared = 0;  // same-named pipes, sockets or devices of one kind
  int64_t filesdiffer = 0;  // file pairs of other sizes or other contents
  int64_t linksdiffer = 0;  // symlink pairs of other texts
  int64_t kindsdiffer = 0;  // same-named items of two kinds
  int64_t onlyfrom = 0;     // items only in FROM (a folder counts once)
  int64_t onlyto = 0;       // items only in TO
  int64_t errors = 0;       // folders or items that could not be read
};

// Exit statuses of the program: the trees are the same, they differ, or
// something could not be read (or the command line was wrong).
inline constexpr int kSame = 0;
inline constexpr int kDifferent = 1;
inline constexpr int kTrouble = 2;

// Compares the trees at `dirfrom` and `dirto` (either may be a symlink to a
// folder), printing each finding and each failure as it is met, and gives the
// counts. It never throws for a single item or folder; a root that cannot be
// opened is one error.
Counts checktrees(const std::string& dirfrom, const std::string& dirto);

// The exit status for `counts`: errors take precedence over differences.
int exitStatus(const Counts& counts);

// The last line of a check: the verdict and the counts.
std::string summaryLine(const Counts& counts);

// A relative path as the finding lines show it: as it stands, or in quoted
// form when it could not be read back from the line (a character that is not
// printable, a byte that is not UTF-8, a leading quote, a leading or trailing
// blank).
std::string shownPath(std::string_view relative);

}  // namespace arbocheck
