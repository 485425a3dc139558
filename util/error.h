#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace veskalpkg {

// An error is a message, optionally wrapping the error that caused it. A wrapping
// error reads as its own text, ": " and the cause's message, so every layer adds
// the action it was doing and the system's reason comes last.
class Error {
  public:
    explicit Error(std::string text) : text_(std::move(text)) {}

    // Error::wrap("failed to create directory x", cause) reads
    // "failed to create directory x: <cause>".
    static Error wrap(std::string text, Error cause) {
        Error e(std::move(text));
        e.cause_ = std::make_shared<Error>(std::move(cause));
        return e;
    }

    std::string message() const { return cause_ ? text_ + ": " + cause_->message() : text_; }

  private:
    std::string text_;
    std::shared_ptr<const Error> cause_;
};

// The outcome of an operation that yields a value or an error.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
    Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit by design

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(v_); }

    // The same outcome with a failure wrapped in `text`: the action that failed,
    // as Error::wrap reads.
    Result<T> wrapError(std::string text) && {
        if (ok()) return std::move(*this);
        return Error::wrap(std::move(text), error());
    }

  private:
    std::variant<T, Error> v_;
};

// The outcome of an operation that yields nothing but success or an error. Like
// every Result it is true on success; a default-constructed one (`return {};`)
// is success.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    const Error& error() const { return error_.value(); }

    Result<void> wrapError(std::string text) && {
        if (ok()) return {};
        return Error::wrap(std::move(text), error());
    }

  private:
    std::optional<Error> error_;
};

}  // namespace veskalpkg

// Early returns of a failure, for functions that return a Result: TRY(f()) returns
// f()'s error when it failed and goes on otherwise; TRY_ASSIGN(x, f()) also moves
// the value into the variable `x`, declared before.
#define TRY(expression)                                                   \
    do {                                                                  \
        auto&& veskalpkg_try_result_ = (expression);                      \
        if (!veskalpkg_try_result_) return veskalpkg_try_result_.error(); \
    } while (false)

#define TRY_ASSIGN(variable, expression)                                  \
    do {                                                                  \
        auto veskalpkg_try_result_ = (expression);                        \
        if (!veskalpkg_try_result_) return veskalpkg_try_result_.error(); \
        variable = std::move(*veskalpkg_try_result_);                     \
    } while (false)
