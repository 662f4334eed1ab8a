// Status codes, and errors that know which one to be answered with.

#pragma once

#include <string_view>

#include "base/error.h"

namespace velmor::http {

inline constexpr int kContinue = 100;
inline constexpr int kSwitchingProtocols = 101;
inline constexpr int kOk = 200;
inline constexpr int kCreated = 201;
inline constexpr int kAccepted = 202;
inline constexpr int kNoContent = 204;
inline constexpr int kPartialContent = 206;
inline constexpr int kMultipleChoices = 300;
inline constexpr int kMovedPermanently = 301;
inline constexpr int kFound = 302;
inline constexpr int kSeeOther = 303;
inline constexpr int kNotModified = 304;
inline constexpr int kTemporaryRedirect = 307;
inline constexpr int kPermanentRedirect = 308;
inline constexpr int kBadRequest = 400;
inline constexpr int kUnauthorized = 401;
inline constexpr int kForbidden = 403;
inline constexpr int kNotFound = 404;
inline constexpr int kMethodNotAllowed = 405;
inline constexpr int kRequestTimeout = 408;
inline constexpr int kConflict = 409;
inline constexpr int kPreconditionFailed = 412;
inline constexpr int kContentTooLarge = 413;
inline constexpr int kUnsupportedMediaType = 415;
inline constexpr int kRangeNotSatisfiable = 416;
inline constexpr int kExpectationFailed = 417;
inline constexpr int kUnprocessableContent = 422;
inline constexpr int kTooManyRequests = 429;
inline constexpr int kHeaderFieldsTooLarge = 431;
inline constexpr int kInternalServerError = 500;
inline constexpr int kNotImplemented = 501;
inline constexpr int kBadGateway = 502;
inline constexpr int kServiceUnavailable = 503;
inline constexpr int kGatewayTimeout = 504;
inline constexpr int kInsufficientStorage = 507;

// "Not Found" for 404; empty for an unknown code.
std::string_view ReasonPhrase(int status);

// Marks `error`, without changing its text or kind, as one to be answered with `status`.
Error WithStatus(int status, const Error& error);

// As WithStatus(), unless `error` has been marked already: for a handler's blanket status of its
// failures, which keeps the status of a body past its bound or of a server that is busy.
Error WithStatusUnlessMarked(int status, const Error& error);

// The outermost such mark of `error`; else 507 for a write past the disk's room
// (kErrInsufficientStorage), which WithStatusUnlessMarked() therefore keeps; else `fallback`.
int StatusOf(const Error& error, int fallback = kInternalServerError);

}  // namespace velmor::http
