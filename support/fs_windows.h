// What the Windows bodies of the support modules share: names between
// UTF-16 and UTF-8, and Win32 error codes as errno values. Only
// support/*_windows.cpp include it.
#pragma once

#include <string>
#include <string_view>

namespace support::windows {

// The UTF-16 form of the WTF-8 text `text` into `out`; false when it is none.
bool toWide(std::string_view text, std::wstring& out);

// Appends the WTF-8 form of the UTF-16 text `text` to `out`.
void appendUtf8(std::string& out, std::wstring_view text);

// The errno value of Win32 error `code`, mapped once for every body: a file
// or path not found ENOENT, access denied EACCES, a sharing violation EBUSY
// (so that the retries of a removal apply), and so on; EIO for the rest.
int errnoOfError(unsigned long code);

}  // namespace support::windows
