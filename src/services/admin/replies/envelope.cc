/*
 * Builds the JSON replies of the "/api" handlers and corrects their HTTP status when a request
 * body was bad. An envelope is a map of keys filled by its constructor and Set(); Code(),
 * Message(), Put() and PutDirect() read that same map, so a key set later shows in the reply.
 * Put() sends the whole map under HTTP 200, PutDirect() the message alone under the code. Body
 * decoding leaves a mark on the request, which the middleware reads once the handler has returned.
 */
#include "services/admin/replies/envelope.h"

#include <limits>

#include "base/path.h"
#include "base/time_layout.h"
#include "net/http/files.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {
namespace {

// Names the request variable that MarkBadBody() sets and KeepBadBodyStatus() tests; any value but
// an empty one counts as the mark.
constexpr std::string_view kBadBodyMark = "admin.bad_body";

// A text detail replaces the message even when it is empty; only the variant's empty state leaves
// the message as it is.
std::string WithDetail(std::string_view message, const Detail& detail) {
  if (const auto* error = std::get_if<Error>(&detail)) {
    return fmt::format("{}, {}", message, error->Text());
  }
  if (const auto* text = std::get_if<std::string>(&detail)) return *text;
  return std::string(message);
}

http::Response JsonBody(std::string body, int status) {
  return http::ContentResponse("application/json; charset=utf-8", std::move(body), status);
}

}  // namespace

std::string EnvelopeDate(const Time& time) {
  return FormatTime(time, "2006-01-02T15:04:05.000Z0700");
}

// With `per` 10, a total of 25 gives 25 / 10 + 1 = 3 pages, and a total of 0 still gives 1. `per`
// is a divisor here, so it must not be 0.
PageInfo MakePageInfo(int64_t page, int64_t per, int64_t total) {
  return {.page = page, .total_page = total / per + 1, .total_number = total, .per = per};
}

std::string PageClause(const PageInfo& page) {
  int64_t offset = 0;
  // Page 3 at 10 a page skips (3 - 1) * 10 = 20 rows. A product too large for int64_t becomes the
  // largest offset instead of wrapping round to some other page.
  if (__builtin_mul_overflow(page.page - 1, page.per, &offset)) {
    offset = std::numeric_limits<int64_t>::max();
  }
  return fmt::format(" LIMIT {} OFFSET {}", page.per, offset);
}

Envelope::Envelope(int code, std::string_view message, Value response) {
  fields_["code"] = Value(int64_t{code});
  fields_["message"] = Value(std::string(message));
  fields_["date"] = Value(EnvelopeDate());
  fields_["response"] = std::move(response);
}

Envelope Envelope::Failure(int code, std::string_view message, const Detail& detail) {
  return Envelope(code, WithDetail(message, detail));
}

Envelope Envelope::Paged(const PageInfo& page, Value items) {
  Envelope envelope(200, kMessageSuccess, std::move(items));
  // The total goes out twice, here at the top level and again inside "pageInfo".
  envelope.Set("totalNumber", Value(page.total_number));
  envelope.Set("pageInfo", ToValue(page).value_or(Value()));
  return envelope;
}

Envelope& Envelope::Set(std::string_view key, Value value) {
  fields_[std::string(key)] = std::move(value);
  return *this;
}

Envelope& Envelope::SetMessage(std::string_view message) {
  return Set("message", Value(std::string(message)));
}

// Gives 0 when "code" is absent or was replaced by something other than an integer.
int Envelope::Code() const {
  const auto found = fields_.find("code");
  const int64_t* code = found != fields_.end() ? found->second.IfInt() : nullptr;
  return code != nullptr ? static_cast<int>(*code) : 0;
}

std::string Envelope::Message() const {
  const auto found = fields_.find("message");
  const std::string* message = found != fields_.end() ? found->second.IfText() : nullptr;
  return message != nullptr ? *message : std::string();
}

std::string Envelope::Describe(const Detail& cause) const { return WithDetail(Message(), cause); }

const Envelope& Envelope::Log(const Detail& cause) const {
  ServiceLog()->Println({Describe(cause)});
  return *this;
}

Result<std::string> Envelope::Text() const { return json::Encode(Value(fields_)); }

http::Response Envelope::Put() const {
  Result<std::string> body = Text();
  // A payload that does not encode is the request's failure, never an empty success.
  if (!body) return Failure(500, kMessageInternal).Log(body.error()).PutDirect();
  return JsonBody(std::move(*body), 200);
}

http::Response Envelope::PutDirect() const {
  // The fallback is a pair of quotes, an empty JSON string, so the body still parses.
  return JsonBody(json::Encode(Message()).value_or("\"\""), Code());
}

http::Response AttachmentReply(const http::Request& request, const std::string& folder,
                               const std::string& name) {
  http::Headers headers;
  headers.Set("Content-Description", "File Transfer");
  headers.Set("Content-Transfer-Encoding", "binary");
  headers.Set("Content-Disposition", "attachment; filename=" + name);
  headers.Set("Content-Type", "application/octet-stream");
  return http::FileBelowResponse(request, folder, JoinPath(folder, name), std::move(headers));
}

http::Response BareReply(int code, std::string_view message, const Detail& cause) {
  // The cause is given to Log() and not to Failure(), which would put it into the message that the
  // client reads.
  return Envelope(code, message).Log(cause).PutDirect();
}

http::Response DirectBody(Result<std::string> body) {
  if (!body) return Envelope::Failure(500, kMessageInternal).Log(body.error()).PutDirect();
  return JsonBody(std::move(*body), 200);
}

http::Response SuccessBody(Result<Value> value) {
  // A failed conversion is reported inside an envelope under HTTP 200, unlike in DirectBody(). A
  // value that converts but does not encode ends in the HTTP 500 of Put().
  if (!value) return Envelope::Failure(500, kMessageInternal).Log(value.error()).Put();
  return Envelope(200, kMessageSuccess, std::move(*value)).Put();
}

Result<std::string> ReadBodyText(http::Request& request) { return request.ReadBody(); }

void MarkBadBody(http::Request& request) { request.SetVariable(kBadBodyMark, "1"); }

http::Middleware KeepBadBodyStatus() {
  return [](http::Request& request, const http::Handler& next) -> Result<http::Response> {
    // The handler runs first, because the mark and the passed limit are known only after it has
    // read the body.
    Result<http::Response> response = next(request);
    // As the route's own refusal of a declared length past the bound comes.
    if (!response && request.PassesBodyLimit()) {
      // Put() sets HTTP 200 here, and the check below turns it into 413. Other errors of the
      // handler pass through unchanged.
      response =
          Envelope::Failure(http::kContentTooLarge, kMessageBadRequest, response.error()).Put();
    }
    // Tested before the mark: a body cut off at its limit may also have failed to decode, and 413
    // then wins over 400.
    if (response && request.PassesBodyLimit()) {
      response->status = http::kContentTooLarge;
    } else if (response && !request.Variable(kBadBodyMark).empty()) {
      response->status = 400;
    }
    return response;
  };
}

}  // namespace velmor::admin
