/*
 * Asks a Claude model a question and turns its answer into a payload. Claude builds one JSON body
 * from the component's properties, then hands it to the function for the chosen platform, which
 * adds the credentials, sends it and waits for the whole reply. The Anthropic and Vertex paths
 * share Exchange and explain HTTP errors in their own ways, while Bedrock goes through the AWS
 * client. All three end in ProcessResponse when the call succeeds. Nothing is kept from one run to
 * the next.
 */
#include "automation/components/claude/claude.h"

#include "automation/aws/bedrock.h"
#include "automation/web/component_requests.h"
#include "automation/web/service_account.h"
#include "automation/web/services.h"
#include "base/embedded.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/numbers.h"
#include "base/text.h"
#include "net/http/media_type.h"
#include "net/url.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor {
EmbeddedFiles ClaudeFamilyFiles();
}  // namespace velmor

namespace velmor::action {
namespace {

// Sent as a header, unlike the two versions below, which go into the body as "anthropic_version".
constexpr std::string_view kAnthropicVersion = "2023-06-01";
constexpr std::string_view kBedrockVersion = "bedrock-2023-05-31";
constexpr std::string_view kVertexVersion = "vertex-2023-10-16";
constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";
constexpr int64_t kDefaultTimeoutMs = 60000;
// 64 MiB, or 67,108,864 bytes, for the whole body of a reply.
constexpr size_t kReplyLimit = 64 * 1024 * 1024;
// Beyond the largest request that any of the platforms takes, once encoded.
constexpr size_t kLargestImage = 32 * 1024 * 1024;

struct ImageSource {
  std::string type = "base64";
  std::string media_type;
  std::string data;
  static constexpr auto kFields =
      Fields(Field("type", &ImageSource::type), Field("media_type", &ImageSource::media_type),
             Field("data", &ImageSource::data));
};

// Holds either a text or an image. The member that is not used stays empty and is left out of the
// JSON, so a text item becomes {"type":"text","text":"Hi"}.
struct ContentItem {
  std::string type;
  std::string text;
  std::optional<ImageSource> source;
  static constexpr auto kFields =
      Fields(Field("type", &ContentItem::type), Field("text", &ContentItem::text).OmitEmpty(),
             Field("source", &ContentItem::source).OmitEmpty());
};

struct Message {
  std::string role;
  std::vector<ContentItem> content;
  static constexpr auto kFields =
      Fields(Field("role", &Message::role), Field("content", &Message::content));
};

// One shape serves all platforms. BuildRequest fills either `model` or `anthropic_version`, and
// OmitEmpty drops the other.
struct ClaudeRequest {
  std::string anthropic_version;
  std::string model;
  std::vector<Message> messages;
  std::string system;
  int64_t max_tokens = 0;
  // The three sampling values are optional so that a property left blank can be told apart from a
  // value of 0.
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<int64_t> top_k;
  std::vector<std::string> stop_sequences;

  static constexpr auto kFields =
      Fields(Field("anthropic_version", &ClaudeRequest::anthropic_version).OmitEmpty(),
             Field("model", &ClaudeRequest::model).OmitEmpty(),
             Field("messages", &ClaudeRequest::messages).NullIfEmpty(),
             Field("system", &ClaudeRequest::system).OmitEmpty(),
             Field("max_tokens", &ClaudeRequest::max_tokens).OmitEmpty(),
             Field("temperature", &ClaudeRequest::temperature).OmitEmpty(),
             Field("top_p", &ClaudeRequest::top_p).OmitEmpty(),
             Field("top_k", &ClaudeRequest::top_k).OmitEmpty(),
             Field("stop_sequences", &ClaudeRequest::stop_sequences).OmitEmpty());
};

// A block whose type is not "text" may come too, and ProcessResponse passes over it.
struct ContentBlock {
  std::string type;
  std::string text;
  static constexpr auto kFields =
      Fields(Field("type", &ContentBlock::type), Field("text", &ContentBlock::text));
};

struct Usage {
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  static constexpr auto kFields = Fields(Field("input_tokens", &Usage::input_tokens),
                                         Field("output_tokens", &Usage::output_tokens));
};

struct ClaudeResponse {
  std::string id;
  std::string model;
  std::vector<ContentBlock> content;
  std::string stop_reason;
  // Stays without a value when the reply gives null, which is how a stop for another reason is
  // told from a matched sequence.
  std::optional<std::string> stop_sequence;
  Usage usage;
  static constexpr auto kFields =
      Fields(Field("id", &ClaudeResponse::id), Field("model", &ClaudeResponse::model),
             Field("content", &ClaudeResponse::content),
             Field("stop_reason", &ClaudeResponse::stop_reason),
             Field("stop_sequence", &ClaudeResponse::stop_sequence),
             Field("usage", &ClaudeResponse::usage));
};

// The API puts the error in an object of its own, as in {"error":{"type":"...","message":"..."}}.
struct AnthropicError {
  struct Inner {
    std::string type;
    std::string message;
    static constexpr auto kFields =
        Fields(Field("type", &Inner::type), Field("message", &Inner::message));
  };
  Inner error;
  static constexpr auto kFields = Fields(Field("error", &AnthropicError::error));
};

// One element of an error reply, which ProcessWithVertex decodes as a list of these.
struct VertexError {
  struct Inner {
    std::string message;
    static constexpr auto kFields = Fields(Field("message", &Inner::message));
  };
  Inner error;
  static constexpr auto kFields = Fields(Field("error", &VertexError::error));
};

// Puts the text before the image. With both names empty the list would be empty too, so
// CreateMessages calls this only when at least one is set.
Result<std::vector<ContentItem>> CreateContent(const Helper& helper, const std::string& text,
                                               const std::string& image) {
  std::vector<ContentItem> content;
  if (!text.empty()) content.push_back({.type = "text", .text = text});
  if (!image.empty()) {
    // A name that a payload fills may lead to a pipe or a device, which would hold or fill the run.
    const std::string bytes =
        TRY(ReadRegularFile(helper.DataCanonicalPath(image), kLargestImage), "failed to read file");
    // The media type is detected from the bytes, so the file's extension plays no part. Base64
    // makes 4 characters of every 3 bytes, so an image of 3 MiB adds 4 MiB to the body.
    content.push_back(
        {.type = "image",
         .source = ImageSource{.media_type = std::string(http::DetectContentType(bytes)),
                               .data = EncodeBase64(bytes)}});
  }
  return content;
}

// Builds a conversation of at most three messages: a sample question, a sample answer, and the
// real question. The samples show the model the kind of answer that is wanted, so they have to
// come first. With only "UserMessage" set, the result is a single user message; with nothing set,
// it is an empty list, which the request writes as null.
Result<std::vector<Message>> CreateMessages(const Helper& helper) {
  const Properties& properties = helper.GetProperties();
  const std::string sample_image = properties.GetStringDefault("ImageFileSample");
  const std::string sample_text = properties.GetStringDefault("UserMessageSample");
  const std::string sample_answer = properties.GetStringDefault("AssistantMessageSample");
  const std::string image = properties.GetStringDefault("ImageFile");
  const std::string text = properties.GetStringDefault("UserMessage");
  std::vector<Message> messages;
  if (!sample_text.empty() || !sample_image.empty()) {
    std::vector<ContentItem> content = TRY(CreateContent(helper, sample_text, sample_image));
    messages.push_back({"user", std::move(content)});
  }
  if (!sample_answer.empty()) {
    messages.push_back({"assistant", {{.type = "text", .text = sample_answer}}});
  }
  if (!text.empty() || !image.empty()) {
    std::vector<ContentItem> content = TRY(CreateContent(helper, text, image));
    messages.push_back({"user", std::move(content)});
  }
  return messages;
}

// A blank property gives no value and "0.7" gives 0.7, while "1.5" is an error. Both ends of the
// range are allowed.
Result<std::optional<double>> ReadUnitInterval(const Properties& properties, std::string_view key) {
  const std::string text = properties.GetStringDefault(key);
  if (text.empty()) return std::nullopt;
  const double number = TRY(ParseFloat(text), "unable to convert the {} value to a number", key);
  if (number < 0 || number > 1) return Errorf("{} must be between 0 and 1.0", key);
  return number;
}

// Also reads the platform, in its place among the properties.
Result<ClaudeRequest> BuildRequest(const Helper& helper, std::string& platform) {
  const Properties& properties = helper.GetProperties();
  ClaudeRequest request;
  const std::string model = TRY(properties.GetStringRequired("Model"));
  request.max_tokens = TRY(properties.GetIntRequired("MaxTokens"));
  request.system = properties.GetStringDefault("SystemMessage");
  const std::string stops = properties.GetStringDefault("StopSequences");
  if (!stops.empty()) {
    request.stop_sequences =
        TRY(json::Decode<std::vector<std::string>>(stops),
            "failed to parse StopSequences. Please provide a valid JSON array of strings. "
            "Example: [\"END\", \"STOP\", \"FINISH\"]");
  }
  platform = TRY(properties.GetStringRequired("Platform", In({"Anthropic", "Bedrock", "Vertex"})));
  request.messages = TRY(CreateMessages(helper));
  // Anthropic expects the model in the body. For the other two it is part of the call or of the
  // URL, and the body carries a version instead.
  if (platform == "Anthropic") request.model = model;
  if (platform == "Bedrock") request.anthropic_version = kBedrockVersion;
  if (platform == "Vertex") request.anthropic_version = kVertexVersion;
  request.temperature = TRY(ReadUnitInterval(properties, "Temperature"));
  request.top_p = TRY(ReadUnitInterval(properties, "TopP"));
  if (const std::string top_k = properties.GetStringDefault("TopK"); !top_k.empty()) {
    request.top_k = TRY(ParseInt<int64_t>(top_k), "unable to convert the TopK value to a number");
  }
  return request;
}

// Expects the body of a successful reply, since the callers deal with failures themselves. The
// answer becomes the payload, and the details about it become variables.
Outcome ProcessResponse(std::string_view body) {
  const ClaudeResponse response =
      TRY(json::Decode<ClaudeResponse>(body), "failed to parse response JSON");
  std::string text;
  // The texts are joined with nothing between them, so blocks "Hel" and "lo" give "Hello". A reply
  // without text blocks gives an empty payload, not an error.
  for (const ContentBlock& block : response.content) {
    if (block.type == "text") text += block.text;
  }
  Payload output = NewPayload(std::move(text));
  output.variables.Set("id", response.id);
  output.variables.Set("model", response.model);
  output.variables.Set("stop_reason", response.stop_reason);
  // The variable is set in either case, with a null value when no stop sequence ended the answer.
  output.variables.Set("stop_sequence",
                       response.stop_sequence ? Value(*response.stop_sequence) : Value());
  output.variables.Set("input_tokens", response.usage.input_tokens);
  output.variables.Set("output_tokens", response.usage.output_tokens);
  return output;
}

// The default is one minute. A negative duration counts as zero, so callers need to tell only zero
// from a positive limit.
Duration TimeoutOf(const Helper& helper) {
  const Duration timeout = helper.GetProperties().GetDurationDefault("Timeout", kDefaultTimeoutMs);
  return timeout > 0s ? timeout : 0s;
}

// Reads the reply to its end, whatever its status, because the callers also need the body of an
// error. The size limit is given to the request and again to the collecting of the body.
Result<http::Reply> Exchange(const Context& context, web::Request request) {
  request.reply_limit = kReplyLimit;
  http::StreamedReply reply = TRY(web::Send(context, request), "failed to send http request");
  return TRY(std::move(reply).Collect(kReplyLimit), "failed to read body");
}

Outcome ProcessWithAnthropic(Helper& helper, std::string body) {
  const std::string key = TRY(helper.GetProperties().GetStringRequired("APIKey"));
  web::Request request =
      web::NewRequest(helper, "POST", fmt::format("{}/v1/messages", web::kServices.anthropic));
  request.body = std::move(body);
  request.SetHeader("Content-Type", std::string(http::kJsonType));
  request.SetHeader("x-api-key", key);
  request.SetHeader("anthropic-version", std::string(kAnthropicVersion));
  request.timeout = TimeoutOf(helper);
  const http::Reply reply = TRY(Exchange(helper.GetContext(), request));
  if (reply.IsSuccess()) return ProcessResponse(reply.body);
  // An error body in the expected form adds its type and message to the status. Any other body,
  // such as a page from a proxy, leaves the status alone to be reported.
  if (const Result<AnthropicError> error = json::Decode<AnthropicError>(reply.body)) {
    return Errorf("HTTP error status code {}: {}: {}", reply.status, error->error.type,
                  error->error.message);
  }
  return Errorf("HTTP error status code {}", reply.status);
}

Outcome ProcessWithBedrock(Helper& helper, std::string body) {
  const Properties& properties = helper.GetProperties();
  aws::Session session = TRY(aws::SessionFromProperties(helper));
  const std::string model = TRY(properties.GetStringRequired("Model"));
  TRY(aws::CheckRegion(session.region), "unable to load SDK config");
  const Duration timeout = TimeoutOf(helper);
  const Context& run = helper.GetContext();
  // With a timeout of zero the call gets the run's own context, so this function sets no limit
  // beyond that. Otherwise the derived context ends the call at the timeout or with the run,
  // whichever comes first.
  const Context context = timeout > 0s ? Context(run.WithTimeout(timeout)) : run;
  // A failed call arrives here as an error and not as a reply with a status, so an answer can go
  // straight to ProcessResponse.
  const std::string answer =
      TRY(aws::InvokeModel(context, session, model, std::move(body)), "error invoking the model");
  return ProcessResponse(answer);
}

// `text` without its tags; a "<" that no ">" follows is text.
std::string RemoveTags(std::string_view text) {
  std::string kept;
  while (!text.empty()) {
    const size_t open = text.find('<');
    // Without a "<" this is npos as well, so the one test below covers both a missing "<" and a
    // missing ">".
    const size_t close = open == std::string_view::npos ? open : text.find('>', open);
    if (close == std::string_view::npos) break;
    kept += text.substr(0, open);
    text.remove_prefix(close + 1);
  }
  // Keeps what follows the last tag, or the whole text if it had none.
  kept += text;
  return kept;
}

// The texts of an error page's fragments that run from "<p>" to "</ins>", without their tags.
std::string VertexPageMessage(std::string_view page) {
  std::string message;
  size_t at = 0;
  while (true) {
    const size_t open = page.find("<p>", at);
    if (open == std::string_view::npos) break;
    // The 3 is the length of "<p>", and the 6 added below is that of "</ins>", so each search
    // starts just behind the tag found before.
    const size_t close = page.find("</ins>", open + 3);
    if (close == std::string_view::npos) break;
    message += TrimSpace(RemoveTags(page.substr(open + 3, close - open - 3)));
    message += ' ';
    at = close + 6;
  }
  return std::string(TrimSpace(message));
}

Outcome ProcessWithVertex(Helper& helper, std::string body) {
  const Properties& properties = helper.GetProperties();
  const std::string credentials = TRY(properties.GetStringRequired("CredentialsJSON"));
  const std::string model = TRY(properties.GetStringRequired("Model"));
  const std::string project = TRY(properties.GetStringRequired("ProjectID"));
  const std::string location = TRY(properties.GetStringRequired("Location"));
  // The location becomes part of the host name.
  if (!net::IsHostLabel(location)) return Errorf("invalid location {}", Quote(location));
  // The token is fetched through the same choice of proxy that the helper offers, if it offers
  // one.
  std::optional<http::ProxyChooser> proxy;
  if (const auto chooser = helper.GetProxyFunc()) proxy = *chooser;
  Result<web::ServiceAccount> account =
      web::ServiceAccount::FromKey(credentials, {std::string(kCloudPlatformScope)}, proxy);
  if (!account) {
    return Errorf("failed to create JWT config from JSON: {}", account.error().Text());
  }
  // The account is made anew in each run, so a token is asked for before every request to the
  // model.
  Result<web::OAuth2Token> token = account->Token(helper.GetContext());
  if (!token) return Errorf("failed to get token: {}", token.error().Text());

  // The project and the model are percent-encoded because they may hold characters that would
  // change the path. The location goes in as it is, both in the host and in the path, since it has
  // passed the check for a host label.
  web::Request request = web::NewRequest(
      helper, "POST",
      fmt::format("https://{}-{}/v1/projects/{}/locations/{}/publishers/anthropic/models/{}:"
                  "streamRawPredict",
                  location, web::kServices.vertex_ai, EncodePercent(project), location,
                  EncodePercent(model)));
  request.bearer_token = token->access_token;
  request.SetHeader("Content-Type", "application/json; charset=UTF-8");
  request.body = std::move(body);
  request.timeout = TimeoutOf(helper);
  const http::Reply reply = TRY(Exchange(helper.GetContext(), request));
  if (reply.IsSuccess()) return ProcessResponse(reply.body);

  std::string message;
  // Tries the forms of an error in turn: first the JSON list, then any body that is not declared
  // as HTML, taken whole, and last an HTML page, from which only the readable fragments are kept.
  // An empty list counts as no match, which also keeps front() from being called on it.
  if (const Result<std::vector<VertexError>> errors =
          json::Decode<std::vector<VertexError>>(reply.body);
      errors && !errors->empty()) {
    message = errors->front().error.message;
  } else if (reply.headers.Get("Content-Type").find("text/html") == std::string::npos) {
    message = reply.body;
  } else {
    message = VertexPageMessage(reply.body);
  }
  return Errorf("HTTP error status code {}: {}", reply.status, message);
}

Outcome Claude(Helper& helper, Payload&) {
  // The platform's own properties are read only after the body is built.
  std::string platform;
  // Fills `platform` too, so it has to run before the choice below.
  const ClaudeRequest request = TRY(BuildRequest(helper, platform));
  std::string body = TRY(json::Encode(request), "failed to make json");
  if (platform == "Anthropic") return ProcessWithAnthropic(helper, std::move(body));
  if (platform == "Bedrock") return ProcessWithBedrock(helper, std::move(body));
  // Only "Vertex" is left, because BuildRequest accepts no names but the three. A platform added
  // there needs its own branch here, or it would end up in this call.
  return ProcessWithVertex(helper, std::move(body));
}

}  // namespace

Family ClaudeFamily() {
  return {
      .kinds = {{"Claude", Claude, {"APIKey", "SecretAccessKey", "CredentialsJSON"}}},
      .specification = ClaudeFamilyFiles().front().content,
  };
}

}  // namespace velmor::action
