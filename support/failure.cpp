#include "support/failure.h"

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
  text_ = detail(*this);
}

std::string errnoName(int err) {
  const char* name = strerrorname_np(err);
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
  if (!f.path.empty()) out.append(": ").append(quotedForm(f.path));
  return out;
}

}  // namespace support
