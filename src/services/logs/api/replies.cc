#include "services/logs/api/replies.h"

#include "base/text.h"
#include "base/utf8.h"

namespace velmor::logs {
namespace {

void AppendEscape(std::string& text, uint32_t code) {
  constexpr uint32_t kFirstSupplementary = 0x10000;
  if (code < kFirstSupplementary) {
    text += fmt::format("\\u{:04X}", code);
    return;
  }
  AppendEscape(text, 0xD800 + ((code - kFirstSupplementary) >> 10));
  AppendEscape(text, 0xDC00 + (code & 0x3FF));
}

}  // namespace

Result<http::Response> Refusal(std::string message, std::string detail) {
  return JsonReply(ErrorResponse{.message = std::move(message), .detail = std::move(detail)},
                   http::kBadRequest);
}

http::Response ProblemReply(int status, std::string_view detail) {
  const int section = status - http::kInternalServerError + 1;
  std::string body =
      fmt::format(R"({{"type":"https://tools.ietf.org/html/rfc9110#section-15.6.{}","title":"{}",)"
                  R"("status":{},"detail":{}}})",
                  section, http::ReasonPhrase(status), status, json::EncodeText(detail, false));
  return http::ContentResponse(kProblemType, std::move(body), status);
}

// All of these characters can stand only inside strings.
std::string EscapeForHtml(std::string_view json_text) {
  std::string escaped;
  while (!json_text.empty()) {
    if (ConsumePrefix(json_text, R"(\")")) {
      AppendEscape(escaped, '"');
    } else if (ConsumePrefix(json_text, R"(\\)")) {
      escaped += R"(\\)";
    } else {
      const utf8::Character character = utf8::DecodeFirst(json_text);
      if (character.code > '~' || Contains("<>&'`", json_text.front())) {
        AppendEscape(escaped, character.code);
      } else {
        escaped += json_text.front();
      }
      json_text.remove_prefix(character.size);
    }
  }
  return escaped;
}

}  // namespace velmor::logs
