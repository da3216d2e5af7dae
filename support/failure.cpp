/*
 * Builds and throws the program's Failure values. The constructor fixes each Failure's report text
 * once, from its kind, message and path. The two throw helpers supply kind and message: an errno
 * name with the system's text for a failed call, or "Error" with code 0 for a failure of the
 * program's own. errnoName asks glibc for the name when built against it and otherwise uses a
 * fixed table.
 */
#include "support/failure.h"

#include <errno.h>
#include <string.h>

#include "support/textform.h"

namespace support {

Failure::Failure(std::string kind_, std::string message_, std::string path_, std::string op_,
                 int code_)
    : kind(std::move(kind_)),
      message(std::move(message_)),
      path(std::move(path_)),
      op(std::move(op_)),
      code(code_) {
  // The text is composed once, after every field is set, so what() only returns a pointer into a
  // string that lives as long as the Failure.
  text_ = detail(*this);
}

namespace {

// The names of the error numbers the file-system layer gives, for a C
// library that cannot name them itself.
[[maybe_unused]] const char* knownName(int err) {
  switch (err) {
    case EPERM:
      return "EPERM";
    case ENOENT:
      return "ENOENT";
    case EINTR:
      return "EINTR";
    case EIO:
      return "EIO";
    case EBADF:
      return "EBADF";
    case EAGAIN:
      return "EAGAIN";
    case ENOMEM:
      return "ENOMEM";
    case EACCES:
      return "EACCES";
    case EBUSY:
      return "EBUSY";
    case EEXIST:
      return "EEXIST";
    case EXDEV:
      return "EXDEV";
    case ENOTDIR:
      return "ENOTDIR";
    case EISDIR:
      return "EISDIR";
    case EINVAL:
      return "EINVAL";
    case EMFILE:
      return "EMFILE";
    case EFBIG:
      return "EFBIG";
    case ENOSPC:
      return "ENOSPC";
    case EROFS:
      return "EROFS";
    case EPIPE:
      return "EPIPE";
    case ENAMETOOLONG:
      return "ENAMETOOLONG";
    case ENOSYS:
      return "ENOSYS";
    case ENOTEMPTY:
      return "ENOTEMPTY";
    case ELOOP:
      return "ELOOP";
    case EILSEQ:
      return "EILSEQ";
    case ENOTSUP:
      return "ENOTSUP";
    default:
      return nullptr;
  }
}

}  // namespace

std::string errnoName(int err) {
#if defined(__GLIBC__)
  const char* name = strerrorname_np(err);
#else
  const char* name = knownName(err);
#endif
  // A null name, from either source, gives "E" and the decimal number: 9999 becomes "E9999".
  return name ? name : "E" + std::to_string(err);
}

void throwOsError(std::string_view op, std::string path, int err) {
  throw Failure(errnoName(err), strerror(err), std::move(path), std::string(op), err);
}

void throwError(std::string message, std::string path) {
  throw Failure("Error", std::move(message), std::move(path), "", 0);
}

std::string detail(const Failure& f) {
  std::string out;
  out.append(f.kind).append(" ").append(f.message);
  // An empty path adds nothing, so a failure of our own without a path reads only "Error" and its
  // sentence.
  if (!f.path.empty()) out.append(": ").append(quotedForm(f.path));
  return out;
}

}  // namespace support
