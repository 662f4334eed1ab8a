#include <algorithm>
#include <limits>

#include "automation/components/network/http_body.h"
#include "automation/components/network/http_dump.h"
#include "automation/components/network/kinds.h"
#include "automation/web/component_requests.h"
#include "base/charset/charset.h"
#include "base/html/decoding.h"
#include "base/text.h"
#include "net/http/media_type.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

constexpr int64_t kDefaultRetryDelayMs = 3000;
constexpr int64_t kDefaultTimeoutMs = 60000;

// What may go wrong without failing the run.
struct Tolerances {
  explicit Tolerances(const Properties& properties)
      : invalid_headers(properties.GetBoolDefault("TolerateInvalidHeaders", false)),
        // Stored actions rely on the first covering the status as well.
        non_2xx_status(invalid_headers ||
                       properties.GetBoolDefault("TolerateNon2xxStatusCodes", true)),
        invalid_body(properties.GetBoolDefault("TolerateInvalidBody", true)),
        connection_errors(properties.GetBoolDefault("TolerateConnectionErrors", false)) {}

  bool invalid_headers;
  bool non_2xx_status;
  bool invalid_body;
  bool connection_errors;
};

void SetRetries(web::Request& request, const Helper& helper) {
  const Properties& properties = helper.GetProperties();
  request.retries = static_cast<int>(std::min<int64_t>(
      properties.GetIntDefault("RetryCount", 0, Minimum(0)), std::numeric_limits<int>::max()));
  request.retry_delay =
      properties.GetDurationDefault("RetryDelay", kDefaultRetryDelayMs, 1ms, Minimum(0));
  request.on_retry = [&helper, delay = request.retry_delay](const Result<http::ReplyHead>& attempt,
                                                            int retries_left) {
    const std::string outcome =
        attempt ? "HTTP status: " + attempt->StatusText() : "error: " + attempt.error().Text();
    helper.Log().Warn("{}: will retry in {}(ms). {} retries left.", outcome, delay / 1ms,
                      retries_left);
  };
}

void SetConnection(web::Request& request, const Properties& properties) {
  request.timeout = properties.GetDurationDefault("Timeout", kDefaultTimeoutMs, 1ms, Minimum(1));
  if (properties.GetBoolDefault("InSecureSkipVerify", false) ||
      properties.GetBoolDefault("InsecureSkipVerify", false)) {
    request.trust = web::Trust::kAnybody;
  }
  request.fixed_proxy = {.url = properties.GetStringDefault("ProxyURL"),
                         .username = properties.GetStringDefault("ProxyUsername"),
                         .password = properties.GetStringDefault("ProxyPassword")};
}

Status SetAuthorization(web::Request& request, Helper& helper) {
  const Properties& properties = helper.GetProperties();
  const std::string mode = AsciiLower(properties.GetStringDefault("Authorization"));
  if (mode == "bearer") {
    request.bearer_token = TRY(properties.GetStringRequired("Token"));
  } else if (mode == "oauth2") {
    request.bearer_token = TRY(web::GetOAuth2Token(helper)).access_token;
  } else if (mode == "prebasic" || mode == "basicdigest") {
    request.login.username = TRY(properties.GetStringRequired("Username"));
    request.login.password = properties.GetStringDefault("Password");
    request.login.preemptive = mode == "prebasic";
  }
  return {};
}

Result<web::Request> BuildRequest(Helper& helper, const Value& payload) {
  const Properties& properties = helper.GetProperties();
  std::string method = TRY(properties.GetStringRequired(
      "Method", In({"GET", "POST", "HEAD", "PUT", "DELETE", "PATCH"})));
  std::string url = TRY(properties.GetStringRequired("URL"));

  web::Request request = web::NewRequest(helper, std::move(method), std::move(url));
  SetRetries(request, helper);
  SetConnection(request, properties);
  TRY(SetDumps(request, helper, properties.GetStringDefault("Dump")));
  TRY(SetRequestBody(request, helper, properties.GetStringDefault("Content-Type"), payload));
  TRY(SetAuthorization(request, helper));
  for (const auto& [name, value] : properties.Get("Headers").Members()) {
    request.SetHeader(name, val::String(value));
  }
  return request;
}

Result<Value> ConvertBody(const http::MediaType& type, const std::string& body) {
  const std::string encoding = type.Parameter("charset");
  if (type.type == http::kJsonType) {
    return TRY(json::Parse(body), "failed to convert body by application/json");
  }
  if (type.type == "text/html") {
    return Value(TRY(html::Decode(body, encoding), "failed to convert body by text/html"));
  }
  if (Cut(type.type, "/").before != "text") return Value(Blob{body});
  if (encoding.empty()) return Value(body);
  return Value(TRY(charset::Decode(body, encoding), "failed to convert body by text/*"));
}

// The reply's body by its media type. What is tolerated is added to `errors`.
Result<Value> ReadData(const http::Reply& reply, const Tolerances& tolerated, TextList& errors) {
  const std::string_view declared = reply.headers.Get("Content-Type");
  const auto type = http::MediaType::Parse(declared.empty() ? http::kBinaryType : declared);
  if (!type) {
    if (!tolerated.invalid_headers) return type.error().Wrap("failed to parse Content-Type");
    errors.emplace_back("InvalidHeaders");
  } else if (reply.content_length != 0U) {
    Result<Value> data = ConvertBody(*type, reply.body);
    if (data || !tolerated.invalid_body) return data;
    errors.emplace_back("InvalidBody");
  }
  return Value(Blob{reply.body});
}

Object HeaderLists(const http::Headers& headers) {
  std::map<std::string, TextList> lists;
  for (const auto& [name, value] : headers) lists[http::CanonicalName(name)].push_back(value);
  return {lists.begin(), lists.end()};
}

Outcome ReadReply(http::StreamedReply streamed, const Tolerances& tolerated) {
  TextList errors;
  if (streamed.status < http::kContinue || streamed.status >= http::kMultipleChoices) {
    if (!tolerated.non_2xx_status) {
      return Errorf("component returned a non-2xx status code: {}", streamed.status);
    }
    errors.emplace_back("Non2xxStatusCode");
  }

  http::Reply reply = TRY(std::move(streamed).Collect(), "failed to read response body");
  Payload output = NewPayload(TRY(ReadData(reply, tolerated, errors)));
  Properties& variables = output.variables;
  variables.Set("Status", reply.status);
  variables.Set("StatusCode", reply.status);
  variables.Set("Proto", reply.protocol);
  variables.Set("Header", HeaderLists(reply.headers));
  variables.Set("ContentLength",
                reply.content_length ? static_cast<int64_t>(*reply.content_length) : -1);
  variables.Set("ReadLength", std::ssize(reply.body));
  variables.Set("RawBody", Blob{std::move(reply.body)});
  variables.Set("Errors", errors);
  return output;
}

}  // namespace

Outcome HttpRequest(Helper& helper, Payload& input) {
  const web::Request request = TRY(BuildRequest(helper, input.GetPayload()));
  const Tolerances tolerated(helper.GetProperties());

  Result<http::StreamedReply> reply = web::Send(helper.GetContext(), request);
  if (reply) return ReadReply(std::move(*reply), tolerated);
  if (!tolerated.connection_errors || helper.GetContext().Done()) {
    return reply.error().Wrap("failed to send http request");
  }
  Payload output = NewPayload(Value());
  output.variables.Set("Errors", TextList{"ConnectionError"});
  return output;
}

}  // namespace velmor::action
