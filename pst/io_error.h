// IoError: the error every reading operation of the PST reader reports at its boundary. Either a
// failure of the file itself (open, read, a file that ends too early) or a layer error (such as
// NdbError) wrapped with kind InvalidData, whose text is the layer error's text and which keeps
// the layer error whole so callers can inspect it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace pst {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  InvalidData,
  UnexpectedEof,
  Other,
};

// The kind's text form: "entity not found", "permission denied", "invalid data",
// "unexpected end of file", "other error".
std::string_view io_error_kind_text(IoErrorKind kind);

namespace detail {
struct ErrorCauseBase {
  virtual ~ErrorCauseBase() = default;
  virtual std::string diagnostic() const = 0;
};
template <class E>
struct ErrorCause final : ErrorCauseBase {
  explicit ErrorCause(E e) : value(std::move(e)) {}
  std::string diagnostic() const override { return value.diagnostic(); }
  E value;
};
}  // namespace detail

class IoError {
 public:
  IoError(IoErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  // "failed to fill whole buffer": fewer bytes were left than a structure needs.
  static IoError unexpected_eof();
  // A failed system call, from its errno value.
  static IoError from_errno(int error_number);

  // Wraps a layer error as kind InvalidData. E needs text() and diagnostic().
  template <class E>
  static IoError wrap(E error) {
    IoError io(IoErrorKind::InvalidData, std::string(error.text()));
    io.cause_ = std::make_shared<const detail::ErrorCause<E>>(std::move(error));
    return io;
  }

  IoErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int os_error() const { return os_error_; }

  // The wrapped layer error of type E, or null when this error holds none of that type.
  template <class E>
  const E* cause() const {
    auto* c = dynamic_cast<const detail::ErrorCause<E>*>(cause_.get());
    return c ? &c->value : nullptr;
  }

  // Debug form: Custom { kind: InvalidData, error: <cause's diagnostic form> } for a wrapped
  // error, Os { code: 2, kind: NotFound, message: "..." } for a system error, and
  // Kind(UnexpectedEof) style for the rest.
  std::string diagnostic() const;

 private:
  IoErrorKind kind_;
  std::string text_;
  int os_error_ = 0;
  std::shared_ptr<const detail::ErrorCauseBase> cause_;
};

}  // namespace pst
