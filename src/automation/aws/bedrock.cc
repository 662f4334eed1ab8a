/*
 * Sends one JSON request to a model and returns the whole JSON answer as text. InvokeModel and
 * Converse differ just in the last path element that they hand to Call, which signs, sends, and
 * turns an unsuccessful reply into an error.
 */
#include "automation/aws/bedrock.h"

#include "base/encoding.h"
#include "net/http/media_type.h"

namespace velmor::aws {
namespace {

// Used in the host name, where "-runtime" follows it, and alone as the service name given for
// signing.
constexpr std::string_view kService = "bedrock";
constexpr size_t kAnswerLimit = 64 * 1024 * 1024;

Result<std::string> Call(const Context& context, const Session& session, std::string_view model_id,
                         std::string_view operation, std::string body) {
  // A model's ID is one element of the path, whatever it holds: ":" and "/" are escaped too.
  const std::string url = fmt::format("https://{}-runtime.{}.{}/model/{}/{}", kService,
                                      session.region, kDomain, EncodePercent(model_id), operation);
  // Taken before the body is moved into the request; afterwards there would be nothing left to
  // hash.
  const std::string hash = PayloadHash(body);
  const std::string json(http::kJsonType);
  web::Request request = TRY(NewSignedRequest(session, kService, "POST", url, std::move(body), hash,
                                              {{"Content-Type", json}, {"Accept", json}}));
  // The request and Collect get the same limit, 67108864 bytes; a change has to reach both.
  request.reply_limit = kAnswerLimit;
  http::StreamedReply reply = TRY(web::Send(context, request));
  if (!reply.IsSuccess()) return JsonReplyError(reply);
  return TRY(std::move(reply).Collect(kAnswerLimit)).body;
}

}  // namespace

Result<std::string> InvokeModel(const Context& context, const Session& session,
                                std::string_view model_id, std::string body) {
  return Call(context, session, model_id, "invoke", std::move(body));
}

Result<std::string> Converse(const Context& context, const Session& session,
                             std::string_view model_id, std::string body) {
  return Call(context, session, model_id, "converse", std::move(body));
}

}  // namespace velmor::aws
