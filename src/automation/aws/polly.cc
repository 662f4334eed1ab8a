/*
 * Posts a speech request as JSON and returns the reply's body as an unread stream. An unsuccessful
 * reply becomes an error instead, so a caller never gets an error's text as audio.
 */
#include "automation/aws/polly.h"

#include "net/http/media_type.h"
#include "value/json.h"

namespace velmor::aws {
namespace {

constexpr std::string_view kService = "polly";

}  // namespace

Result<std::unique_ptr<Reader>> SynthesizeSpeech(const Context& context, const Session& session,
                                                 const SpeechRequest& speech) {
  std::string body = TRY(json::Encode(speech));
  // Must precede the move of the body into the request below.
  const std::string hash = PayloadHash(body);
  const web::Request request = TRY(
      NewSignedRequest(session, kService, "POST",
                       fmt::format("https://{}.{}.{}/v1/speech", kService, session.region, kDomain),
                       std::move(body), hash, {{"Content-Type", std::string(http::kJsonType)}}));
  http::StreamedReply reply = TRY(web::Send(context, request));
  if (!reply.IsSuccess()) return JsonReplyError(reply);
  return std::move(reply.body);
}

}  // namespace velmor::aws
