/*
 * Moves values between JSON and HTTP for the handlers. A request's body is read and decoded into
 * the caller's target; a value goes out through EncodedReply, which passes an encoding failure on
 * instead of building a response. Errors that handlers return reach ErrorReplies, whose
 * StatusForError picks the status.
 */
#include "devices/common/api/replies.h"

#include <utility>

#include "devices/common/binding.h"
#include "devices/common/data_kind.h"
#include "devices/common/property.h"
#include "platform/rest/replies.h"

namespace velmor::devices {
namespace {

constexpr struct {
  const ErrorKind& kind;
  int status;
} kStatuses[] = {
    {kErrDeviceNotFound, http::kNotFound},      {kErrVirtualDeviceNotFound, http::kNotFound},
    {kErrDeviceInfoNotFound, http::kNotFound},  {kErrDataKindNotFound, http::kNotFound},
    {kErrVirtualDeviceExist, http::kConflict},  {kErrBindingTextTooLong, http::kBadRequest},
    {kErrDeviceNameTooLong, http::kBadRequest},
};

}  // namespace

Status DecodeBodyInto(http::Request& request, Readable target, BodyMode mode) {
  const Result<std::string> body = request.ReadBody();
  const json::DecodeOptions options{.first_value = mode == BodyMode::kFirstValue};
  const Status read = body ? velmor::DecodeBodyInto(request, *body, target, options) : body.error();
  // Covers a failed read as well as a failed decode; a status already marked on the error is kept.
  if (!read) return http::WithStatusUnlessMarked(http::kBadRequest, read.error());
  return {};
}

Result<http::Response> EncodedReply(Result<std::string> body, int status) {
  return http::ContentResponse(kJsonContentType, TRY(std::move(body)), status);
}

Result<http::Response> DoneReply() { return Reply(std::string()); }

int StatusForError(const Error& error) {
  for (const auto& [kind, status] : kStatuses) {
    if (error.Is(kind)) return http::StatusOf(error, status);
  }
  return http::StatusOf(error);
}

http::Middleware ErrorReplies() {
  return http::MapErrors([](const Error& error) {
    // EncodeText supplies the quotes, so the format puts none around the placeholder; the doubled
    // braces print as single ones.
    const std::string body = fmt::format(R"({{"error":{}}})", json::EncodeText(error.Text()));
    return http::ContentResponse(kJsonContentType, body, StatusForError(error));
  });
}

}  // namespace velmor::devices
