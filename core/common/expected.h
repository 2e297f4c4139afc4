/*
 * Holds the outcome of an operation as exactly one of two states. A function returns either a
 * plain value or the result of unexpected(), and both convert implicitly to Expected. The general
 * template keeps a variant with the value at index 0 and the error at index 1; the void one keeps
 * a flag and an optional error.
 */
#pragma once
// Expected<T, E>: a value or an error, the return type of every operation that
// can fail. A small stand-in for std::expected (C++23), with the same names.
#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

namespace launcher_core {

// Marks an error as an error, so that it cannot be mistaken for a value even when T and E are the
// same type.
template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

// Decays the argument type, so a const lvalue is copied into a plain, owned error.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  // The conditions keep this greedy overload from taking an Expected, which belongs to the copy
  // and move constructors, or an Unexpected<E>, which belongs to the error constructor.
  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                  !std::is_same_v<std::decay_t<U>, Expected> &&
                                                  !std::is_same_v<std::decay_t<U>, Unexpected<E>>>>
  Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Expected() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
  // G may differ from E as long as E can be constructed from it.
  template <class G>
  Expected(Unexpected<G> error) : state_(std::in_place_index<1>, std::move(error).error()) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // std::get throws std::bad_variant_access when the other state is held, so reading the wrong
  // side does not pass silently.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  // Moving the value out does not change the state: has_value() stays true afterwards.
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <class G>
  Expected(Unexpected<G> error) : error_(std::in_place, std::move(error).error()), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const {}

  // Unlike the general template, this does not check: calling it on a success dereferences an
  // empty optional, which is undefined, so test has_value() first.
  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
  bool failed_ = false;
};

}  // namespace launcher_core
