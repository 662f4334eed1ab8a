/*
 * Carries calls to the OpenAI API and words their failures. PostJson and PostForm both end in
 * Post, which adds the account's key and headers, collects the whole reply and gives back its
 * body. A reply outside the 2xx range goes through ReplyError, which attaches the status to the
 * error if the body is the API's error object. HandleOpenAIError later looks for that attached
 * status to choose its wording, so the two must stay in step.
 */
#include "automation/components/openai/client.h"

#include "automation/engine/contract/component.h"
#include "automation/web/request.h"
#include "automation/web/services.h"
#include "net/http/media_type.h"
#include "net/http/status.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor::action {
namespace {

// 67,108,864 bytes for a whole reply. Base64 spends four characters on three bytes, so all the
// images of one answer together come to less than 48 MiB once decoded.
constexpr size_t kReplyLimit = 64 * 1024 * 1024;

constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kServerErrors = 500;

// `error` is optional so that valid JSON without it still decodes, which lets ReplyError tell such
// a body from one that is not JSON of this shape.
struct ApiErrorBody {
  struct Inner {
    std::string message;
    static constexpr auto kFields = Fields(Field("message", &Inner::message));
  };
  std::optional<Inner> error;
  static constexpr auto kFields = Fields(Field("error", &ApiErrorBody::error));
};

Error ReplyError(const http::Reply& reply) {
  const std::string status = reply.StatusText();
  Result<ApiErrorBody> decoded = json::Decode<ApiErrorBody>(reply.body);
  // Only this branch attaches OpenAIApiErrorDetail. An HTML page sent with status 502 fails to
  // decode, so its error carries the body as text and HandleOpenAIError gives it the general
  // wording, not the one for 500 and above.
  if (decoded && decoded->error) {
    return Errorf("error, status code: {}, status: {}, message: {}", reply.status, status,
                  decoded->error->message)
        .With(OpenAIApiErrorDetail(reply.status));
  }
  const std::string cause =
      decoded ? std::string("the body holds no error object") : decoded.error().Text();
  return Errorf("error, status code: {}, status: {}, message: {}, body: {}", reply.status, status,
                cause, reply.body);
}

}  // namespace

Result<OpenAIAccount> ReadOpenAIAccount(const Properties& properties) {
  OpenAIAccount account;
  account.api_key = TRY(properties.GetStringRequired("APIKey"), "API Key not found");
  account.organization_id = properties.GetStringDefault("OrganizationID");
  account.user_id = properties.GetStringDefault("User");
  return account;
}

OpenAIClient::OpenAIClient(OpenAIAccount account) : account_(std::move(account)) {}

Result<std::string> OpenAIClient::PostJson(const Context& context, std::string_view path,
                                           std::string body) const {
  return Post(context, path, std::move(body), std::string(http::kJsonType));
}

Result<std::string> OpenAIClient::PostForm(const Context& context, std::string_view path,
                                           http::FormBody& form) const {
  // A form that cannot be finished returns here, before anything is sent.
  http::RequestBody body = TRY(form.Finish());
  return Post(context, path, std::move(body), form.ContentType());
}

Result<std::string> OpenAIClient::Post(const Context& context, std::string_view path,
                                       http::RequestBody body, std::string content_type) const {
  // The path is joined to the base with nothing between them, so callers bring the leading slash,
  // as in "/images/edits".
  web::Request request{.method = "POST", .url = fmt::format("{}{}", web::kServices.openai, path)};
  request.bearer_token = account_.api_key;
  request.SetHeader("Accept", std::string(http::kJsonType));
  request.SetHeader("Content-Type", std::move(content_type));
  if (!account_.organization_id.empty()) {
    request.SetHeader("OpenAI-Organization", account_.organization_id);
  }
  request.body = std::move(body);
  request.timeout = 0s;
  // The service never moves a call: a redirect that would turn the post into a GET, or take the
  // upload to another server, would make a stranger's page the answer.
  request.redirects = http::RedirectPolicy::kSameHostSecure;
  request.reply_limit = kReplyLimit;
  http::StreamedReply streamed = TRY(web::Send(context, request));
  // The status is judged after the body is collected, because ReplyError needs the text of a
  // failed reply too.
  const http::Reply reply = TRY(std::move(streamed).Collect(kReplyLimit));
  // A redirect that names no place to go holds no answer either.
  if (reply.status < http::kOk || reply.status >= http::kMultipleChoices) return ReplyError(reply);
  return reply.body;
}

Error HandleOpenAIError(std::string_view kind, const Error& error) {
  const auto* api = error.As<OpenAIApiErrorDetail>();
  if (api == nullptr) {
    return ComponentError(kind, error.Wrap("failed to send OpenAI Chat Completion request"));
  }
  Error worded = [&] {
    switch (api->status) {
      case kUnauthorized:
        return error.Wrap(
            "failed to send OpenAI request: 401 Unauthorized. Is your API key correct?");
      case kForbidden:
        return error.Wrap(
            "failed to send OpenAI request: 403 Forbidden. You do not have permission to use this "
            "endpoint");
      default:
        // Takes what the cases above leave: 429 reads "Unknown error code 429", while 503 falls
        // through to the wording for trouble on the service's side.
        if (api->status < kServerErrors) {
          return error.Wrap("failed to send OpenAI request: Unknown error code {}. Try again later",
                            api->status);
        }
        return error.Wrap(
            "failed to send OpenAI request: {}. OpenAI is having trouble at the moment. Try again "
            "later",
            api->status);
    }
  }();
  return ComponentError(kind, worded);
}

List ConvertToArray(const Value& value) {
  if (const List* list = value.IfList()) return *list;
  return {};
}

}  // namespace velmor::action
