/*
 * Converts between the program's WTF-8 text and Windows wide strings through the UTF-16 routines
 * of wtf8, and folds a Windows error code into the errno value the rest of the program reports, so
 * callers can test for ENOENT, EEXIST and the like on every platform.
 */
#include <windows.h>

#include <cerrno>

#include "support/fs_windows.h"
#include "support/wtf8.h"

namespace support::windows {

// Returns false when text is not WTF-8, and leaves out unchanged then, since out is assigned only
// after a successful decode.
bool toWide(std::string_view text, std::wstring& out) {
  std::u16string wide;
  if (!fromWtf8(text, wide)) return false;
  out.assign(wide.begin(), wide.end());
  return true;
}

void appendUtf8(std::string& out, std::wstring_view text) {
  // The cast treats each wchar_t as one char16_t, which holds because wchar_t is 16 bits on
  // Windows.
  appendWtf8(out, std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

int errnoOfError(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_DELETE_PENDING:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_A_REPARSE_POINT:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
    case 681:  // ERROR_STOPPED_ON_SYMLINK
      return ELOOP;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    // Every code not listed above, ERROR_SUCCESS included, is reported as EIO.
    default:
      return EIO;
  }
}

}  // namespace support::windows
