/*
 * Turns IoError values into text. An identifier form of each kind feeds the debug string, and a
 * readable form serves callers. System errors take their kind from errno and their message from
 * strerror_r.
 */
#include "pst/io_error.h"

#include <cerrno>
#include <cstring>

namespace pst {
namespace {

// Identifier spelling, used in this file only by diagnostic(). Other, and any value outside the
// enum, falls through to "Other".
std::string_view kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::InvalidData:
      return "InvalidData";
    case IoErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case IoErrorKind::Other:
      break;
  }
  return "Other";
}

}  // namespace

std::string_view io_error_kind_text(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "entity not found";
    case IoErrorKind::PermissionDenied:
      return "permission denied";
    case IoErrorKind::InvalidData:
      return "invalid data";
    case IoErrorKind::UnexpectedEof:
      return "unexpected end of file";
    case IoErrorKind::Other:
      break;
  }
  return "other error";
}

IoError IoError::unexpected_eof() {
  return IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer");
}

IoError IoError::from_errno(int error_number) {
  IoErrorKind kind = IoErrorKind::Other;
  // Only ENOENT, EACCES and EPERM get a specific kind; every other errno stays Other. The message
  // always ends with the number, as in "... (os error 13)".
  if (error_number == ENOENT) kind = IoErrorKind::NotFound;
  if (error_number == EACCES || error_number == EPERM) kind = IoErrorKind::PermissionDenied;
  char buffer[256];
  // strerror_r has two signatures; the GNU one may return a static string instead of filling.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  IoError error(kind, std::string(message) + " (os error " + std::to_string(error_number) + ")");
  // os_error_ is set only here, so a nonzero value marks a system error; errno 0 would therefore
  // print in the plain Error form.
  error.os_error_ = error_number;
  return error;
}

std::string IoError::diagnostic() const {
  // A wrapped cause wins over the OS code, which wins over text alone. wrap() leaves os_error_ at
  // 0, so a wrapped error always prints the nested Custom form.
  if (cause_) {
    return "Custom { kind: " + std::string(kind_name(kind_)) + ", error: " + cause_->diagnostic() +
           " }";
  }
  if (os_error_ != 0) {
    return "Os { code: " + std::to_string(os_error_) + ", kind: " + std::string(kind_name(kind_)) +
           ", message: \"" + text_ + "\" }";
  }
  return "Error { kind: " + std::string(kind_name(kind_)) + ", message: \"" + text_ + "\" }";
}

}  // namespace pst
