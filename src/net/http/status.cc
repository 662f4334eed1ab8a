/*
 * Attaches an HTTP status to an error as a detail, and reads it back when the error has to be
 * answered. WithStatus() and WithStatusUnlessMarked() set the mark; StatusOf() looks for it first,
 * then for two error kinds that have a status of their own, and last takes the caller's fallback.
 * ReasonPhrase() stands apart, as a lookup in a fixed table.
 */
#include "net/http/status.h"

#include <utility>

#include "base/disk_room.h"
#include "base/processor_bound.h"

namespace velmor::http {
namespace {

// The wording can differ from the constants in the header: kContentTooLarge is 413, whose phrase
// here is "Request Entity Too Large".
constexpr std::pair<int, std::string_view> kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {507, "Insufficient Storage"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The type is local to this file, so marks are made and read only through the functions below.
struct StatusDetail : ErrorDetail {
  explicit StatusDetail(int code) : status(code) {}
  int status;
};

}  // namespace

std::string_view ReasonPhrase(int status) {
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return phrase;
  }
  return {};
}

Error WithStatus(int status, const Error& error) { return error.With(StatusDetail(status)); }

Error WithStatusUnlessMarked(int status, const Error& error) {
  // Zero is no HTTP status, so it can mean that none was found. Under a blanket 400, an error
  // marked 413 stays 413 and a plain one becomes 400. One past its processor bound is left
  // unmarked, since StatusOf() already gives 503 for it.
  return StatusOf(error, 0) == 0 ? WithStatus(status, error) : error;
}

int StatusOf(const Error& error, int fallback) {
  const auto* detail = error.As<StatusDetail>();
  // A mark outranks the kinds below, so a handler can still choose another status for a full disk.
  if (detail != nullptr) return detail->status;
  // A write past the disk's room, and a request past its processor bound, are answered so however
  // deep a handler found them.
  if (error.Is(kErrInsufficientStorage)) return kInsufficientStorage;
  return error.Is(kErrProcessorTimeExceeded) ? kServiceUnavailable : fallback;
}

}  // namespace velmor::http
