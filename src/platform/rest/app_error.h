// Errors that reach a client in a controlled form: with a code, a title, extra values, and a
// message that may have to be hidden.
//
//   return MakeError({.code = kCodeNotFound, .message = "Datakind x not found"});

#pragma once

#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/call_stack.h"
#include "base/error.h"
#include "value/value.h"

namespace velmor {

inline constexpr std::string_view kCodeUntyped = "VE_Untyped";
inline constexpr std::string_view kCodeUnauthorized = "VE_Unauthorized";
inline constexpr std::string_view kCodeNotFound = "VE_Not_Found";
inline constexpr std::string_view kCodeAlreadyExists = "VE_Already_Exists";
inline constexpr std::string_view kCodeRateLimitExceeded = "VE_Rate_Limit_Exceeded";
inline constexpr std::string_view kCodeNotSupported = "VE_Not_Supported";

// "Resource not found" for kCodeNotFound; empty for a code that is none of the above.
std::string_view DescribeErrorCode(std::string_view code);

// What a text hides. An Error's own text hides both.
struct ErrorMask {
  bool sensitive = true;  // Such a message is left out.
  bool internal = true;   // Such a message reads "an internal error".
};
inline constexpr ErrorMask kShowEverything{false, false};

// One frame of the stack on which an AppError was made.
struct Call {
  int line = 0;           // 0 when unknown: programs carry no line tables.
  std::string file;       // The source file where known, else the program or library.
  std::string func;       // The demangled name, parameters included; empty when unknown.
  std::string func_name;  // The name after its package.
  std::string package;    // The namespaces that the name begins with.
};

struct AppError {
  // An error of the code kCodeRateLimitExceeded, with the extra value "Limit".
  static AppError RateLimitExceeded(double limit, std::string message);

  // The title, else the code's description, else "Error".
  std::string_view GetTitle() const;

  // What stands in for the message under `mask`, or none when the message may be shown.
  std::optional<std::string_view> MaskedMessage(ErrorMask mask) const;

  // The message with the texts of its causes. Nothing of the causes of a masked message is shown.
  std::string Text(ErrorMask mask = {}) const;

  // The frames of raw_stack_frames, innermost first, with their names looked up now.
  std::vector<Call> StackTrace() const;

  std::string_view code = kCodeUntyped;  // Refers to a constant.
  std::string title;
  std::string message;
  bool warning = false;
  bool internal = false;
  bool sensitive = false;
  Object auxiliary;
  std::optional<Error> cause;
  std::source_location origin;   // Where MakeError() was called.
  CallStack raw_stack_frames{};  // Captured by MakeError(); the first lies in its caller.
};

// The Error that carries `details`, and wraps their cause.
Error MakeError(AppError details, std::source_location origin = std::source_location::current());

// The outermost AppError of the chain, or null. It lasts as long as `error`.
const AppError* FindAppError(const Error& error);

// Whether any AppError of the chain has one of the codes.
bool HasErrorCode(const Error& error, std::initializer_list<std::string_view> codes);
inline bool HasErrorCode(const Error& error, std::string_view code) {
  return HasErrorCode(error, {code});
}

// The text of any error, with the AppErrors in it under `mask`.
std::string MaskedText(const Error& error, ErrorMask mask);

}  // namespace velmor
