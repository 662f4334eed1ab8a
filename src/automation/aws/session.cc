#include "automation/aws/session.h"

#include "base/text.h"
#include "net/url.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor::aws {
namespace {

constexpr int kDefaultAttempts = 3;
constexpr Duration kRetryDelay = 200ms;

constexpr size_t kErrorReplyLimit = 64 * 1024;

struct ServiceError {
  std::string message;
  std::string capitalised_message;  // Some services spell it so.

  static constexpr auto kFields =
      Fields(Field("message", &ServiceError::message).OmitEmpty(),
             Field("Message", &ServiceError::capitalised_message).OmitEmpty());
};

}  // namespace

Status CheckRegion(std::string_view region) {
  if (!net::IsHostLabel(region)) return Errorf("invalid region {}", Quote(region));
  return {};
}

Error JsonReplyError(http::StreamedReply& reply) {
  const std::string body = ReadUpTo(*reply.body, kErrorReplyLimit).value_or("");
  // "ValidationException:http://internal.amazon.com/coral/..." names the kind of error.
  std::string kind(Cut(reply.headers.Get("X-Amzn-ErrorType"), ":").before);
  if (kind.empty()) kind = reply.StatusText();
  const ServiceError error = json::Decode<ServiceError>(body).value_or(ServiceError{});
  const std::string& message = error.message.empty() ? error.capitalised_message : error.message;
  return Errorf("{}: {}, status code: {}", kind, message, reply.status);
}

Result<web::Request> NewSignedRequest(const Session& session, std::string_view service,
                                      std::string method, std::string url, http::RequestBody body,
                                      std::string_view payload_hash, const http::Headers& headers) {
  TRY(CheckRegion(session.region));
  web::Request request{.method = std::move(method),
                       .url = std::move(url),
                       .body = std::move(body),
                       .proxy = session.proxy,
                       .retries = (session.attempts > 0 ? session.attempts : kDefaultAttempts) - 1,
                       .retry_delay = kRetryDelay,
                       .timeout = 0s,
                       .follow_redirects = false};
  for (const auto& [name, value] : headers) request.SetHeader(name, value);
  if (!session.user_agent.empty()) request.SetHeader("User-Agent", session.user_agent);
  TRY(Sign(request, session.credentials, {.name = std::string(service), .region = session.region},
           payload_hash));
  return request;
}

Result<Session> SessionFromProperties(const action::Helper& helper) {
  const action::Properties& properties = helper.GetProperties();
  std::string access_key_id = TRY(properties.GetStringRequired("AccessKeyId"));
  std::string secret_access_key = TRY(properties.GetStringRequired("SecretAccessKey"));
  std::string region = TRY(properties.GetStringRequired("Region"));
  return Session{.credentials = {.access_key_id = std::move(access_key_id),
                                 .secret_access_key = std::move(secret_access_key)},
                 .region = std::move(region),
                 .user_agent = helper.UserAgent()};
}

}  // namespace velmor::aws
