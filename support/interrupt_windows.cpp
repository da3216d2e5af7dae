// The interrupt module's Windows body: Ctrl-C, Ctrl-Break and the closing of
// the console window, through SetConsoleCtrlHandler. The handler runs on a
// thread of its own; the program then ends with the status of an interrupted
// program.
#include <windows.h>
#include <winternl.h>

#include "support/interrupt_system.h"

namespace support::interrupt {
namespace {

constexpr UINT kInterruptedStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

const char* eventName(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return "Ctrl-C";
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    default:
      return "the console closing";
  }
}

BOOL WINAPI onControl(DWORD type) {
  interrupted(eventName(type));
  ExitProcess(kInterruptedStatus);
}

}  // namespace

void system::install() {
  SetConsoleCtrlHandler(onControl, TRUE);
}

void system::restore() {
  SetConsoleCtrlHandler(onControl, FALSE);
}

void system::removeTemp(intptr_t dir, const char* name) noexcept {
  // The name is the copier's own temporary: ASCII, so widened as it is.
  WCHAR wide[64];
  USHORT length = 0;
  while (name[length] && length < 63) {
    wide[length] = static_cast<WCHAR>(name[length]);
    ++length;
  }
  UNICODE_STRING counted{static_cast<USHORT>(length * sizeof(WCHAR)),
                         static_cast<USHORT>(length * sizeof(WCHAR)), wide};
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &counted, OBJ_CASE_INSENSITIVE, reinterpret_cast<HANDLE>(dir),
                             nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  constexpr ULONG kDeleteOnClose = 0x00001000;     // FILE_DELETE_ON_CLOSE
  constexpr ULONG kOpenReparsePoint = 0x00200000;  // FILE_OPEN_REPARSE_POINT
  if (NT_SUCCESS(NtCreateFile(&h, DELETE | SYNCHRONIZE, &object, &io, nullptr, 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                              kDeleteOnClose | kOpenReparsePoint, nullptr, 0))) {
    CloseHandle(h);
  }
}

}  // namespace support::interrupt
