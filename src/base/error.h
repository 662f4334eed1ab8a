// Failures as values. An Error has a text for people and, for code, an identity and optional
// details, both of which survive wrapping. Nobody matches on texts.

#pragma once

#include <fmt/core.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velmor {

// The identity of a family of errors, and their default text. Kinds are compared by address, so
// define each once, as an `inline constexpr` constant.
struct ErrorKind {
  constexpr explicit ErrorKind(std::string_view default_text) : text(default_text) {}
  ErrorKind(const ErrorKind&) = delete;
  ErrorKind& operator=(const ErrorKind&) = delete;

  std::string_view text;
};

inline constexpr ErrorKind kErrNotFound{"not found"};
inline constexpr ErrorKind kErrExists{"already exists"};
inline constexpr ErrorKind kErrCanceled{"context canceled"};
inline constexpr ErrorKind kErrDeadlineExceeded{"context deadline exceeded"};

// Base of the facts that a module attaches to its errors: a status, an offset, an error number.
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

// Immutable, cheap to copy and safe to share between threads.
class [[nodiscard]] Error {
 public:
  explicit Error(std::string text);
  Error(const ErrorKind& kind);  // NOLINT(google-explicit-constructor): `return kErrNotFound;`
  Error(const ErrorKind& kind, std::string text);

  // The whole message, with the texts of wrapped errors.
  const std::string& Text() const;

  // The error that this one wraps, or null.
  const Error* Cause() const;

  // Whether this error, or one that it wraps, is of `kind`.
  bool Is(const ErrorKind& kind) const;

  // The outermost detail of type `Detail` in the chain, or null.
  template <typename Detail>
  const Detail* As() const {
    for (const Error* error = this; error != nullptr; error = error->Cause()) {
      if (const auto* detail = dynamic_cast<const Detail*>(error->OwnDetail())) return detail;
    }
    return nullptr;
  }

  // Wraps this error in one that reads "<what>: <this text>".
  template <typename... Args>
  Error Wrap(fmt::format_string<Args...> what, Args&&... args) const {
    return WrapFormatted(what, fmt::make_format_args(args...));
  }

  // Each wraps this error in one that differs only in the respect named.
  Error WithText(std::string text) const;
  Error WithKind(const ErrorKind& kind) const;
  Error WithDetail(std::shared_ptr<const ErrorDetail> detail) const;
  template <typename Detail>
  Error With(Detail detail) const {
    return WithDetail(std::make_shared<const Detail>(std::move(detail)));
  }

 private:
  struct Node;

  explicit Error(Node node);
  const ErrorDetail* OwnDetail() const;
  Error WrapFormatted(fmt::string_view what, fmt::format_args args) const;

  std::shared_ptr<const Node> node_;
};

// An error with a formatted text, and optionally a kind.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> text, Args&&... args) {
  return Error(fmt::vformat(text, fmt::make_format_args(args...)));
}
template <typename... Args>
Error Errorf(const ErrorKind& kind, fmt::format_string<Args...> text, Args&&... args) {
  return Error(kind, fmt::vformat(text, fmt::make_format_args(args...)));
}

// Attached to the errors of system calls.
struct SystemErrorDetail : ErrorDetail {
  explicit SystemErrorDetail(int error_number) : number(error_number) {}
  int number;
};

// The failure of a system call: "<operation>: no such file or directory", or the reason alone when
// `operation` is empty. ENOENT is of the kind kErrNotFound and EEXIST of the kind kErrExists.
Error SystemError(std::string_view operation, int error_number);

// The error number behind `error`, or 0 when no system call caused it.
int ErrorNumber(const Error& error);

// Thrown by a Result whose value is read while it holds a failure: `error` is that failure.
class FailedResultRead : public std::exception {
 public:
  explicit FailedResultRead(Error error) : error_(std::move(error)) {}

  const char* what() const noexcept override { return error_.Text().c_str(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
};

// Throws FailedResultRead; out of line, so that the checks stay small where they are inlined.
[[noreturn]] void ThrowFailedResultRead(const Error& error);

// Describes the exception being handled; for FailedResultRead that is the failure that was read.
// Call it only inside a catch block.
Error CurrentExceptionError();

}  // namespace velmor

template <>
struct fmt::formatter<velmor::Error> : fmt::formatter<fmt::string_view> {
  format_context::iterator format(const velmor::Error& error, format_context& context) const;
};
