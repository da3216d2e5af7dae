// The file-system layer's Windows body. Below the roots every call is made
// relative to an open folder handle through NtCreateFile (RootDirectory, one
// name at a time), never following a reparse point: links and junctions are
// opened as themselves (FILE_OPEN_REPARSE_POINT). Such names need no
// long-path prefix, so trees of any depth work; whole paths (the roots, the
// items reached by path) pass through FWP. Names are UTF-16 inside and UTF-8
// outside, an unpaired surrogate kept as WTF-8. A listing gives every
// entry's status (FileIdBothDirectoryInformation) and is read through a fresh
// handle each time, since a handle listed again shows what it saw before.
// Errors are NTSTATUS or Win32 codes mapped to errno values here, once.
#include "support/fs_windows.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "support/fixlongpaths.h"
#include "support/fs_internal.h"
#include "support/textform.h"

extern "C" {
// Declared here because the listing call is not in the user-mode headers that are included. It
// fills a caller's buffer with a chain of entries of the requested information class.
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                    FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
}

// The reparse data of a link, as the system's headers for drivers lay it out.
struct LinkReparseData {
  // Any other tag is refused by linkText with EINVAL.
  ULONG ReparseTag;
  // Counts the bytes after the eight-byte header, so it equals the size of this struct minus
  // kReparseHeader plus both names.
  USHORT ReparseDataLength;
  USHORT Reserved;
  // The name offsets and lengths are in bytes and count from where the names begin, which differs
  // between the two tags (see linkText).
  USHORT SubstituteNameOffset;
  USHORT SubstituteNameLength;
  USHORT PrintNameOffset;
  USHORT PrintNameLength;
  ULONG Flags;  // symbolic links only; a junction's path starts here
};
// Four bytes of tag, two of length and two reserved: 4 + 2 + 2 = 8.
constexpr size_t kReparseHeader = 8;  // tag, length, reserved

namespace support::fs {

using internal::maybeFail;
using internal::plannedError;

namespace {

// kNoMoreFiles has the warning severity, so NT_SUCCESS is false for it; readListing must compare
// against it before testing NT_SUCCESS, or the end of a listing would be thrown as an error.
constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS kDirectoryNotEmpty = static_cast<NTSTATUS>(0xC0000101L);
constexpr NTSTATUS kCannotDelete = static_cast<NTSTATUS>(0xC0000121L);
constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056L);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS kNameInvalid = static_cast<NTSTATUS>(0xC0000033L);

constexpr ULONG kSymlinkTag = 0xA000000C;   // IO_REPARSE_TAG_SYMLINK
constexpr ULONG kJunctionTag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT
constexpr ULONG kRelativeLink = 1;          // SYMLINK_FLAG_RELATIVE
// The Unix epoch counted in the system's 100 ns file-time units; timeOf and fileTimeOf subtract
// and add it to move between the two origins.
constexpr int64_t kEpochIn100ns = 116444736000000000LL;

// Fd keeps an intptr_t; a HANDLE goes in through adopt and comes back out here unchanged by the
// two reinterpret_casts.
HANDLE handleOf(const Fd& fd) {
  return reinterpret_cast<HANDLE>(FdAccess::raw(fd));
}
HANDLE handleOf(const Dir& dir) {
  return handleOf(dir.handle());
}
Fd adopt(HANDLE h) {
  return FdAccess::adopt(reinterpret_cast<intptr_t>(h));
}

// The statuses this layer cares about map straight to errno values; any other goes through
// RtlNtStatusToDosError and then the shared Win32 mapping. For example kDeletePending, a name
// whose deletion is still pending, reads as EACCES, as does kCannotDelete.
int errnoOfStatus(NTSTATUS status) {
  switch (status) {
    case kNotFound:
    case kPathNotFound:
      return ENOENT;
    case kNameCollision:
      return EEXIST;
    case kNotADirectory:
      return ENOTDIR;
    case kIsADirectory:
      return EISDIR;
    case kDirectoryNotEmpty:
      return ENOTEMPTY;
    case kCannotDelete:
    case kAccessDenied:
    case kDeletePending:
      return EACCES;
    case kSharingViolation:
      return EBUSY;
    case kNameInvalid:
      return EINVAL;
    default:
      return windows::errnoOfError(RtlNtStatusToDosError(status));
  }
}

// Throws the errno mapped from `status`, so every NT failure reaches callers as the same kind of
// error as a POSIX one.
[[noreturn]] void failStatus(const char* op, const std::string& path, NTSTATUS status) {
  throwOsError(op, path, errnoOfStatus(status));
}

// Must run right after the failing Win32 call, before anything else can overwrite GetLastError.
[[noreturn]] void failLast(const char* op, const std::string& path) {
  throwOsError(op, path, windows::errnoOfError(GetLastError()));
}

// Splits 100 ns units since the epoch into seconds and nanoseconds, keeping the nanoseconds in [0,
// 1e9). Division truncates toward zero, so a time before the epoch needs the fix-up: since = -15
// gives sec 0 and rest -15, adjusted to sec -1 and rest 9999985, i.e. 999998500 ns.
Time timeOf(const LARGE_INTEGER& t) {
  const int64_t since = t.QuadPart - kEpochIn100ns;
  int64_t sec = since / 10000000;
  int64_t rest = since % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --sec;
  }
  return {sec, static_cast<int32_t>(rest * 100)};
}

// The inverse of timeOf, losing anything below 100 ns: {1 s, 250 ns} becomes 10000000 + 2 units
// past the epoch.
LARGE_INTEGER fileTimeOf(Time t) {
  LARGE_INTEGER out;
  out.QuadPart = t.sec * 10000000 + t.nsec / 100 + kEpochIn100ns;
  return out;
}

// Only symlinks and junctions count as links; every other reparse tag is left to be the file or
// folder it stands for.
bool isLinkTag(ULONG tag) {
  return tag == kSymlinkTag || tag == kJunctionTag;
}

// Kind, link kind and permission bits from a file's attributes and, for a
// reparse point, its tag. A reparse point of another kind (a placeholder of a
// cloud drive, a deduplicated file) is the file or folder it stands for.
void setKind(Status& st, ULONG attributes, ULONG tag) {
  // Permissions are synthesized: a folder is 0777, a read-only file 0444 and any other file 0666,
  // so only the owner's write bit ever carries meaning back (see setPermissions).
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(tag)) {
    st.kind = Kind::link;
    st.linkKind = folder ? LinkKind::folder : LinkKind::file;
  } else {
    st.kind = folder ? Kind::folder : Kind::file;
  }
  const bool readonly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  st.permissions = folder ? 0777 : (readonly ? 0444 : 0666);
}

// A counted UTF-16 name for the NT calls.
struct NtName {
  // counted.Buffer points into text, so an NtName must stay where it is for as long as the NT call
  // uses counted.
  std::wstring text;
  UNICODE_STRING counted{};
  explicit NtName(std::wstring_view name) : text(name) {
    counted.Buffer = text.data();
    // Length is in bytes and holds no terminator: "ab" gives 4.
    counted.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    counted.MaximumLength = counted.Length;
  }
};

std::wstring wideName(std::string_view name, const std::string& path) {
  std::wstring wide;
  if (!windows::toWide(name, wide)) throwOsError("convert", path, EILSEQ);
  // UNICODE_STRING stores its byte length in a USHORT; 32767 wide characters are 65534 bytes, the
  // most that fits.
  if (wide.size() > 32767) throwOsError("convert", path, ENAMETOOLONG);
  return wide;
}

// Opens item `name` relative to the folder `root` (none: `name` is a whole
// NT path); 0 and the handle, or the status.
NTSTATUS openRelative(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG disposition,
                      ULONG options, HANDLE& out, ULONG attributes = FILE_ATTRIBUTE_NORMAL) {
  // With a root handle the name is one component inside that folder; an empty name opens the root
  // folder itself again, which readListing, setBasic and openDirBeneath rely on.
  NtName counted(name);
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &counted.counted, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  // SYNCHRONIZE is needed with FILE_SYNCHRONOUS_IO_NONALERT so later reads and writes wait for
  // completion. All three share modes are granted so this open never blocks other users of the
  // item, including its rename or deletion.
  return NtCreateFile(&out, access | SYNCHRONIZE, &object, &io, nullptr, attributes,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                      options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr,
                      0);
}

constexpr ULONG kNoFollow = FILE_OPEN_REPARSE_POINT;

// The volume's serial number of the open item `h`.
uint64_t volumeOf(HANDLE h) {
  // Room for the fixed part of FILE_FS_VOLUME_INFORMATION (creation time, serial, label length,
  // flag) plus 64 label characters; a longer label only makes the query report an overflow, and
  // the serial is still filled in.
  alignas(8) unsigned char buf[sizeof(LARGE_INTEGER) + 3 * sizeof(ULONG) + 64 * sizeof(WCHAR)];
  IO_STATUS_BLOCK io{};
  const NTSTATUS s = NtQueryVolumeInformationFile(h, &io, buf, sizeof buf, FileFsVolumeInformation);
  // Any other failure yields volume 0, so ids of items on such a volume still compare by index
  // alone.
  if (!NT_SUCCESS(s) && s != static_cast<NTSTATUS>(0x80000005L)) return 0;  // buffer overflow: ok
  ULONG serial = 0;
  // The serial sits right after the creation time, at byte 8.
  std::memcpy(&serial, buf + sizeof(LARGE_INTEGER), sizeof serial);
  return serial;
}

// The status of the open item `h`; 0, or the status of the failed query.
NTSTATUS statusOfHandle(HANDLE h, Status& st) {
  IO_STATUS_BLOCK io{};
  FILE_BASIC_INFORMATION basic{};
  // Three queries give times and attributes, link count and sizes, and the file index; any failure
  // is returned before `st` is touched, so on error the caller's Status is left as it was.
  NTSTATUS s = NtQueryInformationFile(h, &io, &basic, sizeof basic, FileBasicInformation);
  if (!NT_SUCCESS(s)) return s;
  FILE_STANDARD_INFORMATION standard{};
  s = NtQueryInformationFile(h, &io, &standard, sizeof standard, FileStandardInformation);
  if (!NT_SUCCESS(s)) return s;
  FILE_INTERNAL_INFORMATION internal{};
  s = NtQueryInformationFile(h, &io, &internal, sizeof internal, FileInternalInformation);
  if (!NT_SUCCESS(s)) return s;
  ULONG tag = 0;
  // The tag is asked for only on a reparse point; if that query fails the tag stays 0 and setKind
  // treats the item as a plain file or folder.
  if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFORMATION tagInfo{};
    s = NtQueryInformationFile(h, &io, &tagInfo, sizeof tagInfo, FileAttributeTagInformation);
    if (NT_SUCCESS(s)) tag = tagInfo.ReparseTag;
  }
  st = Status{};
  setKind(st, basic.FileAttributes, tag);
  st.links = standard.NumberOfLinks;
  // A folder always reports size 0, matching what readListing gives for the same entry.
  st.size = st.kind == Kind::folder ? 0 : standard.EndOfFile.QuadPart;
  st.allocated = standard.AllocationSize.QuadPart;
  st.modified = timeOf(basic.LastWriteTime);
  st.accessed = timeOf(basic.LastAccessTime);
  st.changed = timeOf(basic.ChangeTime);
  // Identity is the volume serial plus the file index, the middle field left 0.
  st.id = {volumeOf(h), 0, static_cast<uint64_t>(internal.IndexNumber.QuadPart)};
  return 0;
}

// Rights to read what an item is.
constexpr ACCESS_MASK kStatRights = FILE_READ_ATTRIBUTES;
constexpr ACCESS_MASK kFolderRights = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// An open item of a name, closed when it goes.
struct Opened {
  // Both INVALID_HANDLE_VALUE and null count as nothing held, since openRelative may leave either
  // in `h` on failure.
  HANDLE h = INVALID_HANDLE_VALUE;
  Opened() = default;
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
  // Hands the handle to a new owner (usually adopt) so the destructor will not close it.
  HANDLE release() { return std::exchange(h, INVALID_HANDLE_VALUE); }
};

// The status of entry `name` of `dir`; 0, or the errno.
int statEntry(const Dir& dir, std::string_view name, const std::string& path, Status& st) {
  // Returns an errno rather than throwing so lstatAtIfAny can turn ENOENT into "no entry"; a
  // planned error for Call::lstat is returned before anything is opened.
  if (const int err = plannedError(Call::lstat, path)) return err;
  std::wstring wide;
  if (!windows::toWide(name, wide)) return EILSEQ;
  Opened item;
  // Opened with kNoFollow, so a link reports itself (Kind::link) and not its target.
  NTSTATUS s = openRelative(handleOf(dir), wide, kStatRights, FILE_OPEN, kNoFollow, item.h);
  if (!NT_SUCCESS(s)) return errnoOfStatus(s);
  s = statusOfHandle(item.h, st);
  return NT_SUCCESS(s) ? 0 : errnoOfStatus(s);
}

// Opens the folder `name` of `parent`, never through a link: a link there
// fails with ELOOP, anything else that is no folder with ENOTDIR.
HANDLE openFolderAt(HANDLE parent, std::wstring_view name, const std::string& path,
                    ACCESS_MASK more = 0) {
  // FILE_DIRECTORY_FILE makes a file fail with kNotADirectory (ENOTDIR). A junction or folder
  // symlink, opened as itself, still passes that test because it carries the folder attribute,
  // hence the tag check that follows.
  Opened dir;
  const NTSTATUS s = openRelative(parent, name, kFolderRights | more, FILE_OPEN,
                                  FILE_DIRECTORY_FILE | kNoFollow, dir.h);
  if (!NT_SUCCESS(s)) failStatus("NtCreateFile", path, s);
  FILE_ATTRIBUTE_TAG_INFORMATION tag{};
  IO_STATUS_BLOCK io{};
  // If the tag query itself fails the handle is kept; on the ELOOP throw the Opened closes it.
  if (NT_SUCCESS(
          NtQueryInformationFile(dir.h, &io, &tag, sizeof tag, FileAttributeTagInformation)) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(tag.ReparseTag)) {
    throwOsError("NtCreateFile", path, ELOOP);
  }
  return dir.release();
}

// Opens a whole path (through FWP) with CreateFileW.
HANDLE openPath(const std::string& path, ACCESS_MASK access, DWORD disposition, DWORD flags,
                const char* op) {
  std::wstring wide;
  // FWP is applied before converting, then the name goes to CreateFileW whole.
  if (!windows::toWide(FWP(path), wide)) throwOsError(op, path, EILSEQ);
  const HANDLE h =
      CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) failLast(op, path);
  return h;
}

// Sets the disposition of the open item to be deleted at its close.
NTSTATUS markDeleted(HANDLE h) {
  // Laid out like FILE_DISPOSITION_INFORMATION: a single BOOLEAN. The item disappears only when
  // the last handle to it closes, so the deletion finishes when the caller's handle goes.
  struct {
    BOOLEAN deleteFile;
  } disposition{TRUE};
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(h, &io, &disposition, sizeof disposition, FileDispositionInformation);
}

// Deletes the open item `h`, a file or link (`folder` false) or an empty
// folder; refuses the other kind.
void deleteOpened(HANDLE h, bool folder, const char* op, const std::string& path) {
  Status st;
  // The kind is checked first because a folder link is Kind::link: unlinkAt removes it, while
  // rmdirAt refuses it with ENOTDIR and does not touch the folder it points to.
  const NTSTATUS q = statusOfHandle(h, st);
  if (!NT_SUCCESS(q)) failStatus(op, path, q);
  if (folder && st.kind != Kind::folder) throwOsError(op, path, ENOTDIR);
  if (!folder && st.kind == Kind::folder) throwOsError(op, path, EISDIR);
  // On a folder that still holds entries this fails with kDirectoryNotEmpty, thrown as ENOTEMPTY.
  const NTSTATUS s = markDeleted(h);
  if (!NT_SUCCESS(s)) failStatus(op, path, s);
}

void deleteEntry(const Dir& dir, const std::string& name, const std::string& path, bool folder,
                 Call call) {
  // A planned error for `call` fails the whole deletion before any handle is opened.
  int err = plannedError(call, path);
  if (err) throwOsError("NtSetInformationFile", path, err);
  const std::wstring wide = wideName(name, path);
  Opened item;
  // DELETE access is needed to set the disposition, and read-attributes access for deleteOpened's
  // kind check; kNoFollow makes a link delete the link itself.
  const NTSTATUS s = openRelative(handleOf(dir), wide, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                  kNoFollow, item.h);
  if (!NT_SUCCESS(s)) failStatus("NtCreateFile", path, s);
  deleteOpened(item.h, folder, "NtSetInformationFile", path);
}

// Reads the listing of `dir` through a fresh handle, each entry with its
// status, to `take(name, status)`.
template <typename Take>
void readListing(const Dir& dir, Take take) {
  // A planned failure is thrown before the fresh handle is opened; the handle is opened with an
  // empty name, so it is the folder itself again.
  maybeFail(Call::readdir, dir.path(), "NtQueryDirectoryFile");
  Opened listing;
  NTSTATUS s = openRelative(handleOf(dir), L"", FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                            FILE_OPEN, FILE_DIRECTORY_FILE, listing.h);
  if (!NT_SUCCESS(s)) failStatus("NtCreateFile", dir.path(), s);
  const uint64_t volume = volumeOf(listing.h);
  // The 64 KiB buffer is shared per thread and reused for every batch; take must not list another
  // folder on the same thread, since that would overwrite buf while this loop still walks its
  // entries.
  alignas(8) static thread_local unsigned char buf[65536];
  std::string name;
  for (;;) {
    IO_STATUS_BLOCK io{};
    s = NtQueryDirectoryFile(listing.h, nullptr, nullptr, nullptr, &io, buf, sizeof buf,
                             FileIdBothDirectoryInformation, FALSE, nullptr, FALSE);
    // FALSE for restart keeps each call continuing where the last stopped; the end of the listing
    // comes as kNoMoreFiles.
    if (s == kNoMoreFiles) return;
    if (!NT_SUCCESS(s)) failStatus("NtQueryDirectoryFile", dir.path(), s);
    // Entries are chained by NextEntryOffset within the batch; an offset of 0 marks the last one.
    for (size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buf + at);
      const std::wstring_view wide(e->FileName, e->FileNameLength / sizeof(WCHAR));
      // "." and ".." are dropped, so callers see only real names; an empty folder calls take zero
      // times.
      if (wide != L"." && wide != L"..") {
        Status st;
        setKind(st, e->FileAttributes, e->EaSize);  // a reparse point's tag stands in EaSize
        st.size = st.kind == Kind::folder ? 0 : e->EndOfFile.QuadPart;
        st.allocated = e->AllocationSize.QuadPart;
        st.modified = timeOf(e->LastWriteTime);
        st.accessed = timeOf(e->LastAccessTime);
        st.changed = timeOf(e->ChangeTime);
        // The status carries no link count, which stays at Status's default; the volume serial is
        // read once per listing and shared by all entries.
        st.id = {volume, 0, static_cast<uint64_t>(e->FileId.QuadPart)};
        // One string is reused for every name, so take receives a reference that is only good
        // during that call and must copy what it keeps.
        name.clear();
        windows::appendUtf8(name, wide);
        take(name, st);
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
}

// The reparse data of the link open on `h`: its target text.
std::string linkText(HANDLE h, const std::string& path) {
  // A single call reads the whole reparse data into this per-thread buffer; `got` holds its size.
  alignas(8) static thread_local unsigned char buf[16 * 1024];  // the largest reparse data there is
  DWORD got = 0;
  if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, sizeof buf, &got, nullptr)) {
    failLast("FSCTL_GET_REPARSE_POINT", path);
  }
  LinkReparseData r;
  std::memcpy(&r, buf, sizeof r);
  size_t pathAt;  // where the names begin
  // A symlink's data has the Flags field, so its names start after the whole struct (20 bytes); a
  // junction's has none, so its names start where Flags would be (byte 16). Any other tag fails
  // with EINVAL.
  if (r.ReparseTag == kSymlinkTag) {
    pathAt = sizeof(LinkReparseData);
  } else if (r.ReparseTag == kJunctionTag) {
    pathAt = offsetof(LinkReparseData, Flags);
  } else {
    throwOsError("FSCTL_GET_REPARSE_POINT", path, EINVAL);
  }
  const auto* base = reinterpret_cast<const WCHAR*>(buf + pathAt);
  const USHORT offset = r.PrintNameOffset, length = r.PrintNameLength;
  // Checks that the name lies inside what the ioctl returned: for a symlink with PrintNameOffset
  // 40 and length 20 the data must be at least 20 + 40 + 20 = 80 bytes.
  if (pathAt + offset + length > got) throwOsError("FSCTL_GET_REPARSE_POINT", path, EINVAL);
  std::string text;
  windows::appendUtf8(text,
                      std::wstring_view(base + offset / sizeof(WCHAR), length / sizeof(WCHAR)));
  return text;
}

// Makes the open, empty item `h` a symbolic link to `text`.
bool makeLink(HANDLE h, const std::string& text) {
  // Returns false on text that does not convert or on a failed ioctl; the caller then reads
  // GetLastError.
  std::wstring target;
  if (!windows::toWide(text, target)) return false;
  for (wchar_t& c : target) {
    if (c == L'/') c = L'\\';
  }
  // A target counts as absolute when its second character is ':' ("C:\x") or its first a backslash
  // ("\x" or a UNC path); "a\b" is relative and is stored as is, with the relative flag.
  const bool relative = !(target.size() >= 2 && (target[1] == L':' || target[0] == L'\\'));
  const std::wstring substitute = relative ? target : L"\\??\\" + target;
  // Both names are stored back to back, substitute first then print name: for the target "a",
  // bytes = (1 + 1) * 2 = 4, the buffer 24 bytes, ReparseDataLength 20 - 8 + 4 = 16, and the print
  // name starts at offset 2.
  const size_t bytes = (substitute.size() + target.size()) * sizeof(WCHAR);
  std::string buf(sizeof(LinkReparseData) + bytes, '\0');
  LinkReparseData r{};
  r.ReparseTag = kSymlinkTag;
  r.ReparseDataLength = static_cast<USHORT>(sizeof(LinkReparseData) - kReparseHeader + bytes);
  r.SubstituteNameOffset = 0;
  r.SubstituteNameLength = static_cast<USHORT>(substitute.size() * sizeof(WCHAR));
  r.PrintNameOffset = r.SubstituteNameLength;
  r.PrintNameLength = static_cast<USHORT>(target.size() * sizeof(WCHAR));
  r.Flags = relative ? kRelativeLink : 0;
  std::memcpy(buf.data(), &r, sizeof r);
  std::memcpy(buf.data() + sizeof r, substitute.data(), r.SubstituteNameLength);
  std::memcpy(buf.data() + sizeof r + r.PrintNameOffset, target.data(), r.PrintNameLength);
  DWORD got = 0;
  return DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()),
                         nullptr, 0, &got, nullptr) != 0;
}

// Sets the basic information of the item that `item` names: its times, or
// its attributes (0: left as they are).
void setBasic(const Target& item, const FILE_BASIC_INFORMATION& basic, const char* op) {
  Opened own;
  // Tries the open handle first; a handle without write-attribute rights fails with kAccessDenied,
  // and a Target with no open handle skips straight to the reopen.
  HANDLE h = item.open ? handleOf(*item.open) : nullptr;
  IO_STATUS_BLOCK io{};
  NTSTATUS s = h ? NtSetInformationFile(h, &io, const_cast<FILE_BASIC_INFORMATION*>(&basic),
                                        sizeof basic, FileBasicInformation)
                 : kAccessDenied;
  if (!h || s == kAccessDenied) {
    // A handle opened for reading (a folder's) sets nothing: the item opened
    // again for its attributes.
    const std::wstring wide = item.open ? std::wstring() : wideName(item.name, item.path);
    // With an open handle the reopen uses an empty name relative to that handle, i.e. the same
    // item; otherwise the name is looked up in item.dir, never following a link.
    const HANDLE root = item.open ? handleOf(*item.open) : handleOf(*item.dir);
    s = openRelative(root, wide, FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, FILE_OPEN, kNoFollow,
                     own.h);
    if (!NT_SUCCESS(s)) failStatus(op, item.path, s);
    s = NtSetInformationFile(own.h, &io, const_cast<FILE_BASIC_INFORMATION*>(&basic), sizeof basic,
                             FileBasicInformation);
  }
  // Zero fields in `basic` leave those times or attributes unchanged, so callers fill only what
  // they mean to set.
  if (!NT_SUCCESS(s)) failStatus(op, item.path, s);
}

// The attributes of the item that `item` names.
ULONG attributesOf(const Target& item) {
  Opened own;
  HANDLE h = item.open ? handleOf(*item.open) : nullptr;
  // Without an open handle the entry is opened for reading attributes only, without following a
  // link; `own` closes it on return.
  if (!h) {
    const NTSTATUS s = openRelative(handleOf(*item.dir), wideName(item.name, item.path),
                                    FILE_READ_ATTRIBUTES, FILE_OPEN, kNoFollow, own.h);
    if (!NT_SUCCESS(s)) failStatus("NtCreateFile", item.path, s);
    h = own.h;
  }
  FILE_BASIC_INFORMATION basic{};
  IO_STATUS_BLOCK io{};
  const NTSTATUS s = NtQueryInformationFile(h, &io, &basic, sizeof basic, FileBasicInformation);
  if (!NT_SUCCESS(s)) failStatus("NtQueryInformationFile", item.path, s);
  return basic.FileAttributes;
}

OpenFile openFileEntry(const Dir& dir, const std::string& name, const std::string& path,
                       ACCESS_MASK access) {
  // Shared by openRegularAt and openRegularForWriteAt; `access` decides reading or writing and
  // FILE_READ_ATTRIBUTES is always added so statOf can query the handle.
  if (const int err = plannedError(Call::open, path)) throwOsError("NtCreateFile", path, err);
  Opened file;
  const NTSTATUS s =
      openRelative(handleOf(dir), wideName(name, path), access | FILE_READ_ATTRIBUTES, FILE_OPEN,
                   FILE_NON_DIRECTORY_FILE | kNoFollow, file.h);
  if (!NT_SUCCESS(s)) failStatus("NtCreateFile", path, s);
  // The handle is adopted before statOf so a throw from the check still closes it.
  OpenFile out{adopt(file.release()), {}};
  out.st = statOf(out.fd, path);
  if (out.st.kind != Kind::file) throwError("Not a regular file", path);
  return out;
}

}  // namespace

void closeRaw(intptr_t raw) noexcept {
  CloseHandle(reinterpret_cast<HANDLE>(raw));
}

Owner runningUser() {
  // Every status this layer builds has owner 0, so the running user is reported the same way.
  return {};  // Windows owners are not copied: every status names owner 0
}

// Opens by whole path and follows links, so a link to a folder opens the folder it points to; the
// handle is adopted first, so the ENOTDIR throw closes it.
Dir openDir(const std::string& path) {
  maybeFail(Call::opendir, path, "CreateFileW");
  const HANDLE h = openPath(path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                            OPEN_EXISTING, 0, "CreateFileW");
  Fd fd = adopt(h);
  Status st;
  const NTSTATUS s = statusOfHandle(h, st);
  if (!NT_SUCCESS(s)) failStatus("CreateFileW", path, s);
  if (st.kind != Kind::folder) throwOsError("CreateFileW", path, ENOTDIR);
  return Dir(std::move(fd), path);
}

Dir openDirAt(const Dir& parent, const std::string& name, std::string path) {
  maybeFail(Call::opendir, path, "NtCreateFile");
  // Goes through openFolderAt, so a link at `name` fails with ELOOP instead of being entered.
  const HANDLE h = openFolderAt(handleOf(parent), wideName(name, path), path);
  return Dir(adopt(h), std::move(path));
}

Dir enterDirAt(const Dir& parent, const std::string& name, std::string path,
               const std::optional<FileId>& expected) {
  Dir dir = openDirAt(parent, name, std::move(path));
  // When an id is expected, the folder just opened is compared against it by refuseReplacedFolder.
  if (expected) internal::refuseReplacedFolder(dir, idOf(dir), *expected);
  return dir;
}

// Does nothing here: no mount check is made for a folder entered below a root.
void checkMount(const Dir&, const std::string&, const std::string&) {}

// The guard keeps nothing and does nothing on either end.
TreeGuard::TreeGuard(const std::vector<Root>&) {}
TreeGuard::~TreeGuard() {}

// Always reports no overlapping mount.
std::optional<OverlappingMount> overlappingMountBelow(const std::vector<TreeGuard::Root>&) {
  return std::nullopt;
}

Dir openDirBeneath(const Dir& base, std::span<const std::string> parts, std::string path) {
  // Every part is checked before any folder is opened: an empty part, ".", ".." or one holding
  // either slash fails with EINVAL, so the walk can only go down from `base`.
  if (const int err = plannedError(Call::opendir, path)) throwOsError("NtCreateFile", path, err);
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of("/\\") != std::string::npos) {
      throwOsError("NtCreateFile", path, EINVAL);
    }
  }
  Opened cur;
  // Starts from a fresh handle on `base` itself, which also runs openFolderAt's link check on it.
  cur.h = openFolderAt(handleOf(base), L"", path);
  for (const std::string& part : parts) {
    // Each step opens the next folder before closing the current one; if a step throws, `cur`
    // still holds and closes the folder reached so far.
    const HANDLE next = openFolderAt(cur.h, wideName(part, path), path);
    CloseHandle(cur.h);
    cur.h = next;
  }
  return Dir(adopt(cur.release()), std::move(path));
}

std::vector<FileId> selfAndAncestors(const Dir& dir, const Dir*) {
  std::vector<FileId> chain;
  // GetFinalPathNameByHandleW returns the length without its terminator, or the size it needs when
  // the buffer is too small, so n >= size means the name did not fit.
  std::wstring path(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(handleOf(dir), path.data(),
                                            static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  if (n == 0 || n >= path.size()) {
    // When no name can be had, the chain holds only the folder's own id, or nothing if its status
    // fails too.
    Status st;
    if (NT_SUCCESS(statusOfHandle(handleOf(dir), st))) chain.push_back(st.id);
    return chain;
  }
  path.resize(n);
  // Each folder on the way up, opened by its path: "\\?\C:\a\b", "\\?\C:\a",
  // "\\?\C:\".
  for (;;) {
    const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Ids are pushed innermost first; a folder on the way that cannot be opened or queried is left
    // out of the chain without an error.
    if (h != INVALID_HANDLE_VALUE) {
      Status st;
      if (NT_SUCCESS(statusOfHandle(h, st))) chain.push_back(st.id);
      CloseHandle(h);
    }
    const size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut < 7 || path.back() == L'\\') break;
    path.resize(path[cut - 1] == L':' ? cut + 1 : cut);
  }
  return chain;
}

void listNames(Dir& dir, std::vector<std::string>& out) {
  // Names only; the statuses the listing reads are dropped.
  readListing(dir, [&](const std::string& name, const Status&) { out.push_back(name); });
}

bool listNames(Dir& dir, NameViews& out, NameStore& store) {
  bool ascii = true;
  readListing(dir, [&](const std::string& name, const Status&) {
    // Returns whether every name was ASCII, judged by isascii over each name; an empty folder
    // gives true.
    out.push_back(store.add(name));
    ascii = ascii && isascii(name);
  });
  return ascii;
}

bool listingHasStatuses() {
  // Windows listings carry each entry's status, so callers can use listWithStatusesNative instead
  // of a stat per entry.
  return true;
}

bool internal::listWithStatusesNative(Dir& dir, NameViews& out, NameStore& store,
                                      std::vector<Status>& statuses) {
  bool ascii = true;
  readListing(dir, [&](const std::string& name, const Status& st) {
    out.push_back(store.add(name));
    // out and statuses grow together, so index i of one matches index i of the other.
    statuses.push_back(st);
    ascii = ascii && isascii(name);
  });
  return ascii;
}

Status lstatAt(const Dir& dir, std::string_view name) {
  Status st;
  // Builds the path only for error messages and the planned-error lookup; the lookup itself is by
  // name under `dir`.
  const std::string path = joinPath(dir.path(), name);
  if (const int err = statEntry(dir, name, path, st)) throwOsError("NtCreateFile", path, err);
  return st;
}

Status lstatAt(const Dir& dir, const std::string& name, const std::string& path) {
  Status st;
  if (const int err = statEntry(dir, name, path, st)) throwOsError("NtCreateFile", path, err);
  return st;
}

std::optional<Status> lstatAtIfAny(const Dir& dir, const std::string& name,
                                   const std::string& path) {
  Status st;
  const int err = statEntry(dir, name, path, st);
  // Only ENOENT counts as absent; ENOTDIR and all other errors are thrown.
  if (err == ENOENT) return std::nullopt;
  if (err) throwOsError("NtCreateFile", path, err);
  return st;
}

Status statOf(const Fd& fd, const std::string& path) {
  // A planned error for Call::fstat fails the query before the handle is read.
  if (const int err = plannedError(Call::fstat, path)) throwOsError("fstat", path, err);
  Status st;
  const NTSTATUS s = statusOfHandle(handleOf(fd), st);
  if (!NT_SUCCESS(s)) failStatus("NtQueryInformationFile", path, s);
  return st;
}

void checkWritableAt(const Dir& dir, const std::string& name, const std::string& path) {
  if (const int err = plannedError(Call::access, path)) throwOsError("access", path, err);
  Opened item;
  // Proves the entry can be opened for writing data and closes it at once; a read-only file fails
  // with kAccessDenied, thrown as EACCES.
  const NTSTATUS s = openRelative(handleOf(dir), wideName(name, path), FILE_WRITE_DATA, FILE_OPEN,
                                  kNoFollow, item.h);
  if (!NT_SUCCESS(s)) failStatus("NtCreateFile", path, s);
}

std::optional<Status> lstatIfAny(const std::string& path) {
  if (const int err = plannedError(Call::lstat, path)) throwOsError("lstat", path, err);
  std::wstring wide;
  if (!windows::toWide(FWP(path), wide)) throwOsError("lstat", path, EILSEQ);
  // FILE_FLAG_OPEN_REPARSE_POINT makes this an lstat: a link reports itself.
  const HANDLE h = CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const int err = windows::errnoOfError(GetLastError());
    // A missing item or a missing folder on the way both mean "nothing there"; other failures are
    // thrown.
    if (err == ENOENT || err == ENOTDIR) return std::nullopt;
    throwOsError("lstat", path, err);
  }
  Fd owned = adopt(h);
  // statOf runs its own planned-error check for Call::fstat after this one for Call::lstat.
  return statOf(owned, path);
}

void removeFile(const std::string& path) {
  if (const int err = plannedError(Call::unlink, path)) throwOsError("unlink", path, err);
  // Opened without following a link, so removing a link path removes the link; a folder is refused
  // with EISDIR by deleteOpened.
  Fd item = adopt(openPath(path, DELETE | FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, "unlink"));
  deleteOpened(handleOf(item), false, "unlink", path);
}

void removeDir(const std::string& path) {
  if (const int err = plannedError(Call::rmdir, path)) throwOsError("rmdir", path, err);
  // A folder link is Kind::link, so removeDir refuses it with ENOTDIR rather than removing it or
  // its target.
  Fd item = adopt(openPath(path, DELETE | FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, "rmdir"));
  deleteOpened(handleOf(item), true, "rmdir", path);
}

std::optional<std::string> realPath(const std::string& path) {
  std::wstring wide;
  if (!windows::toWide(FWP(path), wide)) return std::nullopt;
  // Follows links, so the result names the final item; any failure gives nullopt, never a throw.
  const HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring out(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                            FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= out.size()) return std::nullopt;
  out.resize(n);
  // The long-path prefixes are dropped: "\\?\UNC\server\share" keeps from index 7,
  // "\server\share", and gains a backslash to become "\\server\share"; "\\?\C:\a" becomes "C:\a".
  if (out.starts_with(L"\\\\?\\UNC\\")) {
    out = L"\\" + out.substr(7);
  } else if (out.starts_with(L"\\\\?\\")) {
    out = out.substr(4);
  }
  std::string text;
  windows::appendUtf8(text, out);
  return text;
}

namespace {
// The item `path` names, following links as stat does, opened only to read
// its attributes; nothing opened when there is none or it cannot be.
void openForAttributes(const std::string& path, Opened& item) {
  // maybeFail may throw for a planned stat failure; every other failure leaves item.h as
  // INVALID_HANDLE_VALUE.
  maybeFail(Call::stat, path, "stat");
  std::wstring wide;
  if (!windows::toWide(FWP(path), wide)) return;
  item.h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
}  // namespace

bool exists(const std::string& path) {
  Opened item;
  openForAttributes(path, item);
  // True only when the item could be opened, so one that exists but cannot be opened for
  // attributes reads as absent.
  return item.h != INVALID_HANDLE_VALUE;
}

bool isDir(const std::string& path) {
  Opened item;
  openForAttributes(path, item);
  if (item.h == INVALID_HANDLE_VALUE) return false;
  Status st;
  // Follows links, so a link to a folder is a folder here.
  return NT_SUCCESS(statusOfHandle(item.h, st)) && st.kind == Kind::folder;
}

std::string readLinkAt(const Dir& dir, const std::string& name, const std::string& path) {
  if (const int err = plannedError(Call::readlink, path)) throwOsError("readlink", path, err);
  Opened link;
  // kNoFollow opens the link itself so linkText can read its reparse data; an entry that is no
  // symlink or junction fails there with EINVAL.
  const NTSTATUS s = openRelative(handleOf(dir), wideName(name, path), FILE_READ_ATTRIBUTES,
                                  FILE_OPEN, kNoFollow, link.h);
  if (!NT_SUCCESS(s)) failStatus("NtCreateFile", path, s);
  return linkText(link.h, path);
}

OpenFile openRegularAt(const Dir& dir, const std::string& name, const std::string& path) {
  // Read access only; the kind check in openFileEntry refuses links and anything that is not a
  // regular file.
  return openFileEntry(dir, name, path, GENERIC_READ);
}

Fd openFileUncheckedAt(const Dir& dir, const std::string& name, const std::string& path) {
  // Like openRegularAt without the status check: a folder still fails through
  // FILE_NON_DIRECTORY_FILE, but a file link is returned opened as itself.
  if (const int err = plannedError(Call::open, path)) throwOsError("NtCreateFile", path, err);
  Opened file;
  const NTSTATUS s =
      openRelative(handleOf(dir), wideName(name, path), GENERIC_READ | FILE_READ_ATTRIBUTES,
                   FILE_OPEN, FILE_NON_DIRECTORY_FILE | kNoFollow, file.h);
  if (!NT_SUCCESS(s)) failStatus("NtCreateFile", path, s);
  return adopt(file.release());
}

OpenFile openRegularForWriteAt(const Dir& dir, const std::string& name, const std::string& path) {
  // FILE_WRITE_ATTRIBUTES lets setBasic set times on this same handle without reopening the item.
  return openFileEntry(dir, name, path, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES);
}

OpenFile openForReading(const std::string& path) {
  if (const int err = plannedError(Call::open, path)) throwOsError("open", path, err);
  OpenFile file{
      adopt(openPath(path, GENERIC_READ | FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0, "open")), {}};
  file.st = statOf(file.fd, path);
  return file;
}

// Does nothing on Windows.
void adviseSequential(const Fd&, const std::string&) {}

size_t preadSome(const Fd& fd, void* buf, size_t size, int64_t offset, const std::string& path) {
  maybeFail(Call::read, path, "ReadFile");
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    // Each read names its own position in the OVERLAPPED, so the handle's file pointer is not
    // relied on.
    const uint64_t where = static_cast<uint64_t>(offset) + done;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    // A DWORD count limits one read, so reads are cut to 1 GiB: a 3 GiB request takes three reads.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handleOf(fd), p + done, want, &got, &at)) {
      // End of file stops the loop with what was read so far, so a short count means the file
      // ended; other failures are thrown.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      failLast("ReadFile", path);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void writeAll(const Fd& fd, const void* buf, size_t size, const std::string& path) {
  if (const int err = plannedError(Call::write, path)) throwOsError("WriteFile", path, err);
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < size) {
    // No OVERLAPPED is given, so writes go to the handle's current position (see seekTo) and move
    // it on.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(handleOf(fd), p + done, want, &put, nullptr)) failLast("WriteFile", path);
    // A write that puts nothing would loop forever, so it is thrown as EIO.
    if (put == 0) throwOsError("WriteFile", path, EIO);
    done += put;
  }
}

long copyRange(const Fd&, const Fd&, size_t, const std::string& path) {
  const int err = plannedError(Call::copyrange, path);
  // A planned kMovesNothing makes the call report 0 bytes moved instead of failing.
  if (err == kMovesNothing) return 0;
  if (err) throwOsError("copyrange", path, err);
  // The negative errno tells the caller to copy by reading and writing.
  return -ENOSYS;  // no copy inside the kernel here: read and write
}

bool cloneFile(const Fd&, const Fd&, const std::string& path) {
  // Returns false after any planned error has been thrown.
  if (const int err = plannedError(Call::clone, path)) throwOsError("clone", path, err);
  return false;  // no reflinks here: the caller copies
}

// FlushFileBuffers waits for the disk, which the copy must not: the system
// writes the data on its own schedule.
void startWriteback(const Fd&) {}

// Windows cannot tell whether a read would wait; its cache manager reads
// ahead of a file read in order alone.
bool dataInMemory(const Fd&, const std::string& path) {
  // Always claims the data is in memory unless a planned error for Call::cached says otherwise.
  return !plannedError(Call::cached, path);
}

// Does nothing on Windows.
void startReadingAt(const Dir&, const std::string&) {}

std::optional<int64_t> seekData(const Fd&, int64_t offset, const std::string& path) {
  if (const int err = plannedError(Call::seek, path)) throwOsError("seek", path, err);
  // Every offset is data, so a copy never skips anything.
  return offset;  // holes are not told apart: all of it is data
}

int64_t seekHole(const Fd&, int64_t, const std::string& path) {
  if (const int err = plannedError(Call::seek, path)) throwOsError("seek", path, err);
  // No hole is ever reported before the largest offset, so a reader sees the whole file as one run
  // of data.
  return std::numeric_limits<int64_t>::max();
}

void seekTo(const Fd& fd, int64_t offset, const std::string& path) {
  if (const int err = plannedError(Call::seek, path)) throwOsError("seek", path, err);
  LARGE_INTEGER to;
  to.QuadPart = offset;
  // Sets the position that writeAll continues from.
  if (!SetFilePointerEx(handleOf(fd), to, nullptr, FILE_BEGIN)) failLast("SetFilePointerEx", path);
}

void truncateFd(const Fd& fd, int64_t size, const std::string& path) {
  if (const int err = plannedError(Call::truncate, path)) throwOsError("truncate", path, err);
  FILE_END_OF_FILE_INFORMATION end{};
  // Setting the end of file shrinks or extends the file to exactly `size` bytes.
  end.EndOfFile.QuadPart = size;
  IO_STATUS_BLOCK io{};
  const NTSTATUS s =
      NtSetInformationFile(handleOf(fd), &io, &end, sizeof end, FileEndOfFileInformation);
  if (!NT_SUCCESS(s)) failStatus("NtSetInformationFile", path, s);
}

void closeFd(Fd& fd, const std::string& path) {
  const int err = plannedError(Call::close, path);
  // The Fd gives up the handle before closing, so it is closed exactly once even when a planned
  // error is thrown afterward.
  const bool closed = CloseHandle(reinterpret_cast<HANDLE>(FdAccess::release(fd))) != 0;
  // A planned error is reported only after the handle has really been closed.
  if (err) throwOsError("CloseHandle", path, err);
  if (!closed) failLast("CloseHandle", path);
}

void mkdirAt(const Dir& dir, const std::string& name, const std::string& path) {
  if (const int err = plannedError(Call::mkdir, path)) throwOsError("mkdir", path, err);
  Opened made;
  // FILE_CREATE fails on an existing name with kNameCollision, thrown as EEXIST; the new folder's
  // handle is closed on return.
  const NTSTATUS s = openRelative(handleOf(dir), wideName(name, path), FILE_LIST_DIRECTORY,
                                  FILE_CREATE, FILE_DIRECTORY_FILE, made.h);
  if (!NT_SUCCESS(s)) failStatus("NtCreateFile", path, s);
}

uint32_t newFilePermissions() {
  // Matches what setKind gives any file without the read-only attribute.
  return 0666;
}

// A new file is writable: only bits that make it read-only need setting.
bool newFileKeeps(uint32_t permissions) {
  // True when the owner write bit is set: 0644 needs no change, 0444 needs the read-only attribute
  // set.
  return (permissions & 0200) != 0;
}

void internal::renameAt(const Dir& dir, const std::string& from, const std::string& to,
                        const std::string& path) {
  if (const int err = plannedError(Call::rename, path)) throwOsError("rename", path, err);
  Opened item;
  // DELETE access on the source is what a rename needs; kNoFollow renames a link itself.
  NTSTATUS s =
      openRelative(handleOf(dir), wideName(from, path), DELETE, FILE_OPEN, kNoFollow, item.h);
  if (!NT_SUCCESS(s)) failStatus("NtCreateFile", path, s);
  const std::wstring target = wideName(to, path);
  // The struct already holds a first character of FileName, so the buffer is a little longer than
  // needed, which is harmless.
  std::string buf(sizeof(FILE_RENAME_INFORMATION) + target.size() * sizeof(WCHAR), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
  info->ReplaceIfExists = TRUE;
  // The new name is relative to the same folder, so an item only moves within `dir`;
  // ReplaceIfExists replaces an existing target, as POSIX rename does.
  info->RootDirectory = handleOf(dir);
  info->FileNameLength = static_cast<ULONG>(target.size() * sizeof(WCHAR));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  IO_STATUS_BLOCK io{};
  s = NtSetInformationFile(item.h, &io, info, static_cast<ULONG>(buf.size()),
                           FileRenameInformation);
  if (!NT_SUCCESS(s)) failStatus("NtSetInformationFile", path, s);
}

TempFile createTempFile(const Dir& dir, const std::string& path) {
  int err = plannedError(Call::create, path);
  // A planned error skips the loop. A name collision tries a fresh name, up to 101 attempts (0
  // through 100); any other failure, or a collision on the last attempt, ends the loop with its
  // errno.
  for (int attempt = 0; !err; ++attempt) {
    std::string name = internal::freshTempName();
    const std::wstring wide = wideName(name, path);
    HANDLE h = INVALID_HANDLE_VALUE;
    const NTSTATUS s = openRelative(handleOf(dir), wide,
                                    GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES | DELETE,
                                    FILE_CREATE, FILE_NON_DIRECTORY_FILE, h);
    // DELETE access is asked for along with read and write, so the temporary can later be removed
    // or renamed.
    if (NT_SUCCESS(s)) return TempFile{TempItem(dir, std::move(name)), adopt(h)};
    if (s != kNameCollision || attempt == 100) err = errnoOfStatus(s);
  }
  throwOsError("NtCreateFile", path, err);
}

// No unnamed files here: copies go through their temporaries.
std::optional<Fd> createUnnamedFile(const Dir&, const std::string&, uint32_t) {
  // Always nullopt, so callers fall back to a named temporary.
  return std::nullopt;
}

void nameFileAt(const Fd&, const Dir&, const std::string&, const std::string& path) {
  // Always fails with ENOTSUP, since createUnnamedFile never hands out a file to name.
  throwOsError("link", path, ENOTSUP);
}

TempItem createTempLink(const std::string& text, const Dir& dir, const std::string& path,
                        bool folderLink) {
  int err = plannedError(Call::symlink, path);
  for (int attempt = 0; !err; ++attempt) {
    std::string name = internal::freshTempName();
    Opened made;
    // The link starts as an empty file or folder matching `folderLink`, created new with
    // FILE_CREATE, and becomes a link only once makeLink writes its reparse data.
    const NTSTATUS s = openRelative(
        handleOf(dir), wideName(name, path), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES | DELETE,
        FILE_CREATE, (folderLink ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | kNoFollow,
        made.h);
    if (NT_SUCCESS(s)) {
      TempItem item(dir, std::move(name));
      if (makeLink(made.h, text)) return item;
      err = windows::errnoOfError(GetLastError());
      // Marking it deleted means the half-made item goes when `made` closes at the end of this
      // scope.
      markDeleted(made.h);  // a folder link half made goes with its handle
      break;
    }
    // Same retry rule as createTempFile: collisions try a fresh name up to attempt 100.
    if (s != kNameCollision || attempt == 100) err = errnoOfStatus(s);
  }
  throwOsError("FSCTL_SET_REPARSE_POINT", path, err);
}

void setTimes(const Target& item, Time accessed, Time modified) {
  if (const int err = plannedError(Call::utimens, item.path)) {
    throwOsError("SetFileTime", item.path, err);
  }
  FILE_BASIC_INFORMATION basic{};
  // Zero leaves a time as it is.
  if (accessed != kKeepTime) basic.LastAccessTime = fileTimeOf(accessed);
  if (modified != kKeepTime) basic.LastWriteTime = fileTimeOf(modified);
  setBasic(item, basic, "NtSetInformationFile");
}

// Gives `item` the read-only attribute or takes it away; true when that
// changed it.
bool setReadOnly(const Target& item, bool readOnly) {
  // Reads the current attributes first so every bit other than read-only is kept.
  const ULONG now = attributesOf(item);
  ULONG wanted = readOnly ? (now | FILE_ATTRIBUTE_READONLY) : (now & ~FILE_ATTRIBUTE_READONLY);
  // Returns false with no write when the attribute is already as asked.
  if (wanted == now) return false;
  // A zero in FileAttributes would mean "leave as is", so clearing the last attribute needs
  // FILE_ATTRIBUTE_NORMAL: attributes of only READONLY, cleared, become NORMAL.
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  FILE_BASIC_INFORMATION basic{};  // times of 0 stay as they are
  basic.FileAttributes = wanted;
  setBasic(item, basic, "NtSetInformationFile");
  return true;
}

void setPermissions(const Target& item, uint32_t permissions) {
  if (const int err = plannedError(Call::chmod, item.path)) throwOsError("chmod", item.path, err);
  // Only the owner's write bit has a Windows meaning: the read-only attribute.
  setReadOnly(item, (permissions & 0200) == 0);
}

void setOwner(const Target& item, uint32_t, uint32_t) {
  // Only a planned error can make this fail; otherwise nothing is changed.
  if (const int err = plannedError(Call::chown, item.path)) throwOsError("chown", item.path, err);
  // Owners are not carried on Windows: every status names the same one.
}

std::vector<std::string> listXattrs(const Target& item) {
  if (const int err = plannedError(Call::xattr, item.path)) throwOsError("xattr", item.path, err);
  // Always an empty list after the planned-error check, so a copy sets no attributes and getXattr
  // and setXattr are never reached.
  return {};  // no extended attributes that a copy carries here
}

std::optional<std::string> getXattr(const Target&, const std::string&) {
  return std::nullopt;
}

void setXattr(const Target& item, const std::string&, const std::string&) {
  throwOsError("xattr", item.path, ENOTSUP);
}

// Does nothing on Windows.
void allowManyOpenFolders() {}

uint64_t openFilesLimit() {
  // Reports no limit on open handles.
  return std::numeric_limits<uint64_t>::max();
}

Dir openDirNoFollow(const std::string& path) {
  if (const int err = plannedError(Call::opendir, path)) throwOsError("open", path, err);
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself, so the kind check can refuse it with
  // ELOOP instead of entering its target.
  Fd fd = adopt(openPath(path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, "CreateFileW"));
  const Status st = statOf(fd, path);
  if (st.kind == Kind::link) throwOsError("CreateFileW", path, ELOOP);
  if (st.kind != Kind::folder) throwOsError("CreateFileW", path, ENOTDIR);
  return Dir(std::move(fd), path);
}

void unlinkAt(const Dir& dir, const std::string& name, const std::string& path) {
  // A file or link under `dir`; a folder is refused with EISDIR.
  deleteEntry(dir, name, path, false, Call::unlink);
}

void rmdirAt(const Dir& dir, const std::string& name, const std::string& path) {
  // An empty folder under `dir`; a folder link is refused with ENOTDIR.
  deleteEntry(dir, name, path, true, Call::rmdir);
}

bool clearReadOnlyAt(const Dir& dir, const std::string& name, const std::string& path) {
  if (const int err = plannedError(Call::chmod, path)) throwOsError("chmod", path, err);
  // A planned chmod error is checked here and not in setReadOnly, which has none of its own;
  // returns whether the attribute was there to clear.
  return setReadOnly(entryTarget(dir, name, path), false);
}

Fd createNewFile(const std::string& path) {
  if (const int err = plannedError(Call::create, path)) throwOsError("open", path, err);
  // CREATE_NEW fails when the name exists, and the flag keeps a link at `path` from being
  // followed.
  return adopt(openPath(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, CREATE_NEW,
                        FILE_FLAG_OPEN_REPARSE_POINT, "CreateFileW"));
}

void appendAt(const Dir& dir, const std::string& name, const std::string& path,
              std::string_view text) {
  if (const int err = plannedError(Call::open, path)) throwOsError("NtCreateFile", path, err);
  Opened file;
  // FILE_OPEN_IF creates the file when it is missing; FILE_APPEND_DATA without write-data access
  // makes every write land at the end.
  const NTSTATUS s =
      openRelative(handleOf(dir), wideName(name, path), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                   FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE | kNoFollow, file.h);
  if (!NT_SUCCESS(s)) failStatus("NtCreateFile", path, s);
  Fd fd = adopt(file.release());
  // A link opened as itself is not Kind::file, so appending through a link is refused with ELOOP.
  if (statOf(fd, path).kind != Kind::file) throwOsError("NtCreateFile", path, ELOOP);
  writeAll(fd, text.data(), text.size(), path);
  // Closed through closeFd so a planned or real close failure is reported, not lost.
  closeFd(fd, path);
}

}  // namespace support::fs
