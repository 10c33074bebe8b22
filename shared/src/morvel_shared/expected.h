// A value or an error: the return type of every fallible operation.
#pragma once

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace morvel_shared {

// Thrown only when code reads the wrong side of an Expected: a broken invariant, caught at the
// C boundary like any other fault.
class BadExpectedAccess : public std::logic_error {
 public:
  BadExpectedAccess() : std::logic_error("bad Expected access") {}
};

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(const T& value) : v_(std::in_place_index<0>, value) {}
  Expected(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(const E& error) : v_(std::in_place_index<1>, error) {}
  Expected(E&& error) : v_(std::in_place_index<1>, std::move(error)) {}
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, E> && !std::is_same_v<std::decay_t<U>, Expected>)
      Expected(U&& value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Expected*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    if (ok()) throw BadExpectedAccess();
    return std::get<1>(v_);
  }
  E&& error() && {
    if (ok()) throw BadExpectedAccess();
    return std::get<1>(std::move(v_));
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  T& checked_value() {
    if (!ok()) throw BadExpectedAccess();
    return std::get<0>(v_);
  }
  std::variant<T, E> v_;
};

// Success without a value, or an error.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(const E& error) : error_(error), failed_(true) {}
  Expected(E&& error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const {
    if (failed_) throw BadExpectedAccess();
  }
  const E& error() const& {
    if (!failed_) throw BadExpectedAccess();
    return error_;
  }
  E&& error() && {
    if (!failed_) throw BadExpectedAccess();
    return std::move(error_);
  }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace morvel_shared

#define MORVEL_CONCAT_INNER(a, b) a##b
#define MORVEL_CONCAT(a, b) MORVEL_CONCAT_INNER(a, b)

// Evaluates an Expected; on error returns the error from the enclosing function, otherwise
// moves the value into `lhs` (a declaration such as `auto x` or an existing variable).
#define MORVEL_TRY_ASSIGN(lhs, expr) \
  MORVEL_TRY_ASSIGN_IMPL(MORVEL_CONCAT(morvel_try_, __LINE__), lhs, expr)
#define MORVEL_TRY_ASSIGN_IMPL(tmp, lhs, expr)  \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  lhs = std::move(tmp).value()

// Evaluates an Expected whose value is not needed; on error returns the error.
#define MORVEL_TRY(expr)                                                      \
  do {                                                                        \
    auto morvel_try_status = (expr);                                          \
    if (!morvel_try_status.ok()) return std::move(morvel_try_status).error(); \
  } while (0)
