#include "automation/aws/polly.h"

#include "base/text.h"
#include "net/http/media_type.h"
#include "value/json.h"

namespace velmor::aws {
namespace {

constexpr std::string_view kService = "polly";
constexpr size_t kErrorReplyLimit = 64 * 1024;

struct ServiceError {
  std::string message;
  std::string capitalised_message;  // Some services spell it so.

  static constexpr auto kFields =
      Fields(Field("message", &ServiceError::message).OmitEmpty(),
             Field("Message", &ServiceError::capitalised_message).OmitEmpty());
};

Error ReplyError(http::StreamedReply& reply) {
  const std::string body = ReadUpTo(*reply.body, kErrorReplyLimit).value_or("");
  // "ValidationException:http://internal.amazon.com/coral/..." names the kind of error.
  std::string kind(Cut(reply.headers.Get("X-Amzn-ErrorType"), ":").before);
  if (kind.empty()) kind = reply.StatusText();
  const ServiceError error = json::Decode<ServiceError>(body).value_or(ServiceError{});
  const std::string& message = error.message.empty() ? error.capitalised_message : error.message;
  return Errorf("{}: {}, status code: {}", kind, message, reply.status);
}

}  // namespace

Result<std::unique_ptr<Reader>> SynthesizeSpeech(const Context& context, const Session& session,
                                                 const SpeechRequest& speech) {
  std::string body = TRY(json::Encode(speech));
  const std::string hash = PayloadHash(body);
  const web::Request request = TRY(
      NewSignedRequest(session, kService, "POST",
                       fmt::format("https://{}.{}.{}/v1/speech", kService, session.region, kDomain),
                       std::move(body), hash, {{"Content-Type", std::string(http::kJsonType)}}));
  http::StreamedReply reply = TRY(web::Send(context, request));
  if (!reply.IsSuccess()) return ReplyError(reply);
  return std::move(reply.body);
}

}  // namespace velmor::aws
