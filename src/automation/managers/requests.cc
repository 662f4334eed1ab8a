#include "automation/managers/requests.h"

#include "base/name_table.h"
#include "net/http/media_type.h"

namespace velmor::managers {
namespace {

constexpr Named<std::string_view> kHints[] = {
    {"low power",
     "please check that the USB cable between power source and sensor is properly connected"},
    {"calculation error", "please try again"},
    {"weak signal", "please try to keep device still and remove the obstruction"},
    {"unstable laser transition", "please try to keep device and target object still"},
    {"ambient light too strong", "please reduce ambient light"},
};

struct ErrorReply {
  std::optional<std::string> text;

  static constexpr auto kFields = Fields(Field("error", &ErrorReply::text));
};

}  // namespace

web::Request NewRequest(const installation::Service& manager, std::string method,
                        std::string_view route) {
  return {.method = std::move(method),
          .url = manager.Url().append(route),
          .trust = web::Trust::kPlatformCertificate,
          .proxy = http::ProxyChooser(),
          .follow_redirects = false};
}

web::Request NewJsonRequest(const installation::Service& manager, std::string method,
                            std::string_view route) {
  web::Request request = NewRequest(manager, std::move(method), route);
  request.SetHeader("Content-Type", std::string(http::kJsonType));
  return request;
}

Result<std::string> ErrorText(const http::Reply& reply) {
  return TRY(json::DecodeFirst<ErrorReply>(reply.body), "decode response").text.value_or("");
}

Error ErrorResponse(const http::Reply& reply, std::string_view text) {
  return Errorf("error response [{}] {}", reply.status, text);
}

Error ErrorFromResponse(const http::Reply& reply) {
  const Result<std::string> text = ErrorText(reply);
  return text ? ErrorResponse(reply, *text) : text.error();
}

Result<http::Reply> FetchSuccess(const Context& context, const web::Request& request) {
  http::Reply reply = TRY(web::Fetch(context, request));
  if (!reply.IsSuccess()) return ErrorFromResponse(reply);
  return reply;
}

std::optional<std::string> ErrorTextWithHint(const http::Reply& reply) {
  const Result<ErrorReply> refusal = json::Decode<ErrorReply>(reply.body);
  if (!refusal || !refusal->text) return std::nullopt;

  const std::string& text = *refusal->text;
  const std::optional<std::string_view> hint = FindName(kHints, std::string_view(text));
  return hint ? fmt::format("{}: {}", text, *hint) : text;
}

}  // namespace velmor::managers
