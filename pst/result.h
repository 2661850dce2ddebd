// Result<T, E>: the value of an operation or the error that stopped it. The PST reader reports
// every failure this way; nothing in it throws. E defaults to IoError, the reader's boundary
// error; a layer may use its own error kind inside and wrap it on the way out.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "pst/io_error.h"

namespace pst {

template <class T, class E = IoError>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, std::decay_t<E>>,
                "a Result's value and error types must differ");

 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E error) : error_(std::in_place, std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {}

  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace pst

// Early return on failure. PST_TRY(auto x, expr) declares x with the value of expr;
// PST_TRY_VOID(expr) only checks. The error converts to the enclosing function's error type.
#define PST_CONCAT_INNER(a, b) a##b
#define PST_CONCAT(a, b) PST_CONCAT_INNER(a, b)
#define PST_TRY_IMPL(tmp, decl, expr)           \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
#define PST_TRY(decl, expr) PST_TRY_IMPL(PST_CONCAT(pst_try_, __LINE__), decl, expr)
#define PST_TRY_VOID(expr)                                            \
  do {                                                                \
    auto pst_try_void_ = (expr);                                      \
    if (!pst_try_void_.ok()) return std::move(pst_try_void_).error(); \
  } while (false)
