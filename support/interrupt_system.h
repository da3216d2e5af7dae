// The system side of the interrupt module, one body per system
// (interrupt_posix.cpp, interrupt_windows.cpp).
#pragma once

#include <cstdint>

namespace support::interrupt {

// What every handler does first, whatever the system: removes the
// temporaries in hand, erases the status line and writes the line, with
// calls that a signal handler may make. `name` names the interruption.
void interrupted(const char* name) noexcept;

namespace system {

// Puts the run's handler in place of the ones found, and back.
void install();
void restore();

// Removes the temporary item `name` of the folder open on `dir`, from a
// handler: nothing that could wait or allocate.
void removeTemp(intptr_t dir, const char* name) noexcept;

}  // namespace system
}  // namespace support::interrupt
