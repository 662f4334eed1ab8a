#include "services/apps/action_call/action_call.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "base/text.h"
#include "net/http/form.h"
#include "net/http/media_type.h"
#include "net/http/multipart.h"
#include "platform/peer/client.h"
#include "platform/rest/replies.h"
#include "value/convert.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor::apps {
namespace {

// Guards the memory against an action that answers without end; outputs are far smaller.
constexpr size_t kMaxActionReply = 256 << 20;

// A form's fields are held four times over while the action is called: as the body's fields, as
// all fields, and as the two lists of the trigger values. Beside its text, each key costs some
// hundred and thirty bytes in each, and each value some fifty, so that a body of short fields
// becomes a hundred times its size.
constexpr size_t kFormCopies = 4;
constexpr size_t kKeyOverhead = 128;
constexpr size_t kValueOverhead = 48;

struct Forms {
  net::Query form;       // The body's fields, then the query's.
  net::Query post_form;  // The body's fields.
};

bool TakesFormBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// The fields of a multipart body, up to `limit` bytes of them; its files are passed over unread.
// Each counts among the server's held bodies as it is made.
Status ReadMultipartFields(http::Request& request, std::string_view boundary, size_t limit,
                           net::Query& fields) {
  http::MultipartReader parts(request.Body(), boundary);
  while (const std::optional<http::PartHead> head = TRY(parts.NextPart())) {
    if (!head->file_name.empty()) continue;
    std::string value = TRY(ReadAll(parts, limit));
    limit -= value.size();
    // Counted as it is made: a body of empty parts becomes many times its size.
    TRY(request.HoldDecoded(kKeyOverhead + head->name.size() + kValueOverhead + value.size()));
    fields.Add(head->name, std::move(value));
  }
  return {};
}

// Counts `copies` of the form `fields` among the server's held bodies.
Status HoldForm(http::Request& request, const net::Query& fields, size_t copies) {
  size_t cost = 0;
  for (const auto& [key, values] : fields) {
    cost += kKeyOverhead + key.size();
    for (const std::string& value : values) cost += kValueOverhead + value.size();
  }
  return request.HoldDecoded(copies * cost);
}

// Consumes a form body, as far as it can be read: what was read counts, the rest is lost. Fails
// only when what the form becomes would pass the room of the server's held bodies.
Result<Forms> ReadForms(http::Request& request, size_t limit) {
  Forms forms;
  const Result<http::MediaType> type = http::MediaType::Parse(request.headers.Get("Content-Type"));
  // The readers count the body's fields themselves, as they make them. A form that the room lacks
  // is refused; one that cannot be read gives the fields read so far.
  const auto lacks_room = [](const auto& read) {
    return !read && http::StatusOf(read.error()) == http::kServiceUnavailable;
  };
  if (type && type->type == http::kUrlEncodedFormType && TakesFormBody(request.method)) {
    Result<net::Query> fields = http::ReadUrlEncodedForm(request);
    if (lacks_room(fields)) return std::move(fields).error();
    forms.post_form = std::move(fields).value_or(net::Query());
  } else if (type && type->type == "multipart/form-data") {
    const Status read =
        ReadMultipartFields(request, type->Parameter("boundary"), limit, forms.post_form);
    if (lacks_room(read)) return read.error();
  }
  TRY(HoldForm(request, forms.post_form, kFormCopies - 1));
  forms.form = forms.post_form;
  for (const auto& [key, values] : request.GetQuery()) {
    for (const std::string& value : values) forms.form.Add(key, value);
  }
  return forms;
}

using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

// The HTTP request as the action sees it, in its trigger values.
struct RequestDescription {
  std::string method;
  std::string url;
  std::string proto;
  int proto_major = 1;
  int proto_minor = 1;
  Values header;
  int64_t content_length = 0;
  std::string host;
  Values form;
  Values post_form;
  std::string remote_addr;
  std::string request_uri;

  static constexpr auto kFields =
      Fields(Field("Method", &RequestDescription::method), Field("URL", &RequestDescription::url),
             Field("Proto", &RequestDescription::proto),
             Field("ProtoMajor", &RequestDescription::proto_major),
             Field("ProtoMinor", &RequestDescription::proto_minor),
             Field("Header", &RequestDescription::header),
             Field("ContentLength", &RequestDescription::content_length),
             Field("Host", &RequestDescription::host), Field("Form", &RequestDescription::form),
             Field("PostForm", &RequestDescription::post_form),
             Field("RemoteAddr", &RequestDescription::remote_addr),
             Field("RequestURI", &RequestDescription::request_uri));
};

struct TriggerValues {
  RequestDescription request;
  std::map<std::string, std::string, std::less<>> variables;

  static constexpr auto kFields =
      Fields(Field("Request", &TriggerValues::request), Field("Vars", &TriggerValues::variables));
};

struct RunInput {
  Value payload;

  static constexpr auto kFields = Fields(Field("Payload", &RunInput::payload));
};

// What the action manager is asked to run. Written straight from these fields, it needs no tree
// of values first.
struct RunRequest {
  std::string action;
  TriggerValues trigger_values;
  RunInput input;
  std::optional<Value> trigger_properties;

  static constexpr auto kFields = Fields(
      Field("action", &RunRequest::action), Field("tv", &RunRequest::trigger_values),
      Field("in", &RunRequest::input), Field("tp", &RunRequest::trigger_properties).OmitEmpty());
};

// Of the action manager's reply only these are read, under exactly these keys, as a reply read
// whole would give them. The rest, the trigger values sent back among them, is passed over without
// being built.
struct ActionReply {
  Value out;
  Value err;

  Status ReadFrom(const Input& input) {
    if (input.GetShape() != Input::Shape::kObject) return Error("the reply is not a JSON object");
    return input.ForEachMember([this](std::string_view key, const Input& member) -> Status {
      if (key == "out") return ReadAny(member, out);
      if (key == "err") return ReadAny(member, err);
      return {};
    });
  }
};

Values ValuesOf(const net::Query& query) { return {query.begin(), query.end()}; }

RequestDescription DescribeRequest(const http::Request& request, const Forms& forms) {
  RequestDescription description{
      .method = request.method,
      .url = request.Target(),
      .proto = request.is_http_1_0 ? "HTTP/1.0" : "HTTP/1.1",
      .proto_minor = request.is_http_1_0 ? 0 : 1,
      .host = std::string(request.headers.Get("Host")),
      .form = ValuesOf(forms.form),
      .post_form = ValuesOf(forms.post_form),
      .remote_addr = request.client ? request.client->ToString() : std::string(),
      .request_uri = request.Target(),
  };
  for (const http::Headers::Field& field : request.headers) {
    std::string name = http::CanonicalName(field.name);
    if (name != "Host") description.header[std::move(name)].push_back(field.value);
  }
  const bool chunked = request.headers.Has("Transfer-Encoding");
  description.content_length =
      chunked ? -1 : static_cast<int64_t>(request.ContentLength().value_or(0));
  return description;
}

std::map<std::string, std::string, std::less<>> VariablesOf(const Captures& captures) {
  std::map<std::string, std::string, std::less<>> variables;
  for (const auto& [name, capture] : captures) variables.emplace(name, capture.path);
  return variables;
}

// JSON is decoded, text is kept as text, anything else travels as bytes. What JSON becomes, up to
// twenty times its text, counts among the server's held bodies while the action runs.
Result<Value> PayloadOf(http::Request& request, std::string body, const http::MediaType& type) {
  if (body.empty()) return Value(Blob{});
  if (type.type == http::kJsonType) return DecodeBody<Value>(request, body);
  if (type.type.starts_with("text/")) return Value(std::move(body));
  return Value(Blob{std::move(body)});
}

http::Response Plain(int status) {
  return http::PlainErrorResponse(http::ReasonPhrase(status), status);
}

bool IsHeaderSafe(std::string_view text) {
  return std::ranges::none_of(
      text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string DefaultContentType(const Value& payload) {
  if (payload.IsText()) return std::string(http::kPlainTextType);
  if (payload.IsObject() || payload.IsList()) return std::string(http::kJsonType);
  return "text/plain";
}

int StatusOf(const Value& status) {
  constexpr int kFirstFinal = 200;
  constexpr int kLast = 599;
  if (status.IsNull()) return http::kOk;
  const int64_t number = status.IsBool() ? (*status.IfBool() ? 1 : 0) : val::Int64(status);
  // A status below 200 cannot be the last answer to a request.
  return number < kFirstFinal || number > kLast ? http::kOk : static_cast<int>(number);
}

Result<std::string> BodyOf(const Value& payload) {
  if (payload.IsObject() || payload.IsList()) {
    return json::Encode(payload, {.escape_html = false});
  }
  return val::Binary(payload);
}

}  // namespace

ActionCaller::ActionCaller(const ActionManagerAddress& address, int64_t max_body_size)
    : client_(address.host, address.port, "action"),
      max_body_size_(std::max<int64_t>(max_body_size, 0)) {
  client_.SetTimeout(address.timeout);
  client_.SetTrustedFile(address.certificate_file);
  client_.SetReplyLimit(kMaxActionReply);
}

http::Response ActionCaller::Call(http::Request& request, const Captures& variables,
                                  const ActionCall& call, const log::Logger& log) const {
  const Result<Forms> forms = ReadForms(request, max_body_size_);
  if (!forms) {
    log.Error("failed to read request form: {}", forms.error());
    return Plain(http::StatusOf(forms.error()));
  }
  Result<std::string> body = request.ReadBody(max_body_size_);
  if (!body) {
    log.Error("failed to read request body: {}", body.error());
    // A body that the held bodies lack room for is refused for now, as at every other step.
    return Plain(http::StatusOf(body.error()) == http::kServiceUnavailable
                     ? http::kServiceUnavailable
                     : http::kInternalServerError);
  }

  const std::string_view content_type = request.headers.Get("Content-Type");
  const Result<http::MediaType> type =
      http::MediaType::Parse(content_type.empty() ? http::kBinaryType : content_type);
  if (!type) {
    log.Error("failed to parse Content-Type: {}", type.error());
    return Plain(http::kBadRequest);
  }
  Result<Value> payload = PayloadOf(request, std::move(*body), *type);
  if (!payload) {
    log.Error("failed to parse body by json: {}", payload.error());
    const int status = http::StatusOf(payload.error(), http::kBadRequest);
    return Plain(status == http::kServiceUnavailable ? status : http::kBadRequest);
  }

  RunRequest run{.action = call.action,
                 .trigger_values = {.request = DescribeRequest(request, *forms),
                                    .variables = VariablesOf(variables)},
                 .input = {.payload = std::move(*payload)}};
  if (!call.trigger_properties.Members().empty()) run.trigger_properties = call.trigger_properties;
  // Escapes make the run up to six times as long as what the request sent.
  Result<std::string> encoded = EncodeHeld(request, run);
  if (!encoded) {
    log.Error("failed to marshal: {}", encoded.error());
    return Plain(http::StatusOf(encoded.error()) == http::kServiceUnavailable
                     ? http::kServiceUnavailable
                     : http::kInternalServerError);
  }

  // Not the request's context: a client that leaves does not end the run.
  Result<http::StreamedReply> streamed =
      client_.Do({}, "GET", http::kJsonType, std::move(*encoded));
  if (!streamed) {
    log.Error("failed to call action: {}", streamed.error());
    return Plain(http::kInternalServerError);
  }
  const Result<http::Reply> reply = std::move(*streamed).Collect(kMaxActionReply);
  if (!reply) {
    log.Error("failed to read action response: {}", reply.error());
    return Plain(http::kInternalServerError);
  }
  const Result<ActionReply> answer = json::Decode<ActionReply>(reply->body);
  if (!answer) {
    log.Error("failed to unmarshal action response: {}", answer.error());
    return Plain(http::kInternalServerError);
  }

  if (!reply->IsSuccess()) {
    if (const std::string* error = answer->err.IfText()) {
      log.Error("action error: {}", *error);
    } else {
      log.Error("action error");
    }
    return Plain(http::kInternalServerError);
  }
  return OutputResponse(answer->out, log);
}

http::Response OutputResponse(const Value& output, const log::Logger& log) {
  if (!output.IsObject()) {
    log.Error("invalid action response: no out");
    return Plain(http::kInternalServerError);
  }
  const Value& payload = output["Payload"];
  http::Response response = http::EmptyResponse(StatusOf(output["Status"]));
  if (payload.IsNull()) return response;

  std::string content_type = val::String(output["ContentType"]);
  if (!IsHeaderSafe(content_type)) {
    log.Warn("invalid ContentType of the action: {}", Quote(content_type));
    content_type.clear();
  }
  response.headers.Set("Content-Type",
                       content_type.empty() ? DefaultContentType(payload) : content_type);
  Result<std::string> body = BodyOf(payload);
  if (!body) {
    log.Error("failed to marshal: {}", body.error());
    return Plain(http::kInternalServerError);
  }
  response.body = std::move(*body);
  return response;
}

}  // namespace velmor::apps
