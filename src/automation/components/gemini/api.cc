/*
 * Turns typed requests into HTTP calls and the replies back into records. Generate, GetFile and
 * DeleteFile go through Call, which adds the key, bounds the reply and makes an error of a status
 * that is no success; Upload hands its stream to the Google upload helper instead. Generate also
 * searches the decoded answer for blocks, because these arrive with a successful status. Records
 * are mapped to JSON by their kFields, so a new member needs an entry there to be sent or read.
 */
#include "automation/components/gemini/api.h"

#include "automation/google/upload.h"
#include "automation/web/request.h"
#include "automation/web/services.h"
#include "base/encoding.h"
#include "base/text.h"
#include "net/http/media_type.h"
#include "value/json.h"

namespace velmor::action {
namespace {

// Bounds the memory that one reply can take, since Call collects the whole body into a string.
constexpr size_t kReplyLimit = 64 * 1024 * 1024;

struct ReplyUsage {
  int64_t prompt_token_count = 0;
  static constexpr auto kFields =
      Fields(Field("promptTokenCount", &ReplyUsage::prompt_token_count));
};

struct PromptFeedback {
  std::string block_reason;
  static constexpr auto kFields = Fields(Field("blockReason", &PromptFeedback::block_reason));
};

// A refused prompt can come back without candidates, so prompt_feedback is read on its own and is
// optional.
struct GenerateAnswer {
  std::vector<GeminiCandidate> candidates;
  std::optional<PromptFeedback> prompt_feedback;
  ReplyUsage usage_metadata;
  static constexpr auto kFields = Fields(Field("candidates", &GenerateAnswer::candidates),
                                         Field("promptFeedback", &GenerateAnswer::prompt_feedback),
                                         Field("usageMetadata", &GenerateAnswer::usage_metadata));
};

// The reply to an upload wraps the file in an object, {"file": {...}}, while the reply to GetFile
// is the file itself.
struct FileEnvelope {
  GeminiFile file;
  static constexpr auto kFields = Fields(Field("file", &FileEnvelope::file));
};

struct UploadMetadata {
  struct Inner {
    std::string display_name;
    std::string mime_type;
    static constexpr auto kFields = Fields(Field("displayName", &Inner::display_name),
                                           Field("mimeType", &Inner::mime_type).OmitEmpty());
  };
  Inner file;
  static constexpr auto kFields = Fields(Field("file", &UploadMetadata::file));
};

// The API's names of finish reasons, in the order of their numbers.
constexpr std::string_view kFinishReasons[] = {"FINISH_REASON_UNSPECIFIED",
                                               "STOP",
                                               "MAX_TOKENS",
                                               "SAFETY",
                                               "RECITATION",
                                               "OTHER",
                                               "LANGUAGE",
                                               "BLOCKLIST",
                                               "PROHIBITED_CONTENT",
                                               "SPII",
                                               "MALFORMED_FUNCTION_CALL",
                                               "IMAGE_SAFETY",
                                               "UNEXPECTED_TOOL_CALL",
                                               "TOO_MANY_TOOL_CALLS"};
// Searched before the numbered table, so the numbers 0 to 5 never show in a text. A name inserted
// into kFinishReasons would shift the numbers reported for those after it.
constexpr std::pair<std::string_view, std::string_view> kNamedReasons[] = {
    {"FINISH_REASON_UNSPECIFIED", "FinishReasonUnspecified"},
    {"STOP", "FinishReasonStop"},
    {"MAX_TOKENS", "FinishReasonMaxTokens"},
    {"SAFETY", "FinishReasonSafety"},
    {"RECITATION", "FinishReasonRecitation"},
    {"OTHER", "FinishReasonOther"}};

// "SAFETY" as "BlockReasonSafety".
std::string BlockReasonText(std::string_view name) {
  std::string text = "BlockReason";
  if (name == "BLOCK_REASON_UNSPECIFIED") return text + "Unspecified";
  // True at the start and after each underscore, which is itself dropped: "PROHIBITED_CONTENT"
  // becomes "BlockReasonProhibitedContent".
  bool upper = true;
  for (const char character : name) {
    if (character == '_') {
      upper = true;
      continue;
    }
    text += upper ? character : AsciiLower(character);
    upper = false;
  }
  return text;
}

}  // namespace

std::string FinishReasonText(std::string_view name) {
  for (const auto& [api, text] : kNamedReasons) {
    if (api == name) return std::string(text);
  }
  // The index is the number reported: "SPII" stands at 9 and gives "FinishReason(9)".
  for (size_t number = 0; number < std::size(kFinishReasons); ++number) {
    if (kFinishReasons[number] == name) return fmt::format("FinishReason({})", number);
  }
  // A reason newer than this table: its name is all there is.
  return fmt::format("FinishReason({})", name);
}

GeminiClient::GeminiClient(std::string api_key) : api_key_(std::move(api_key)) {}

// Returns the body of a successful reply and fails for any other status. `path` is joined directly
// to the service's base address, so the callers begin it with a slash. An empty content_type sends
// no such header, which is how GET and DELETE call it, with an empty body.
Result<std::string> GeminiClient::Call(const Context& context, std::string method, std::string path,
                                       std::string body, std::string content_type) const {
  web::Request request{.method = std::move(method),
                       .url = fmt::format("{}{}", web::kServices.gemini, path)};
  request.SetHeader("x-goog-api-key", api_key_);
  if (!content_type.empty()) request.SetHeader("Content-Type", std::move(content_type));
  request.body = std::move(body);
  request.timeout = 0s;
  request.reply_limit = kReplyLimit;
  http::StreamedReply streamed = TRY(web::Send(context, request));
  http::Reply reply = TRY(std::move(streamed).Collect(kReplyLimit));
  if (!reply.IsSuccess()) {
    // The detail carries the status and body apart from the text, so that a caller can decode the
    // service's own message instead of picking it out of a string.
    return Errorf("googleapi: got HTTP response code {} with body: {}", reply.status, reply.body)
        .With(GeminiHttpErrorDetail(reply.status, reply.body));
  }
  return std::move(reply.body);
}

Result<GeminiReply> GeminiClient::Generate(const Context& context, std::string_view model,
                                           const GeminiRequest& request) const {
  // Only the model is percent-encoded; the ":generateContent" after it has to keep its plain
  // colon.
  const std::string body = TRY(
      Call(context, "POST", fmt::format("/v1beta/models/{}:generateContent", EncodePercent(model)),
           TRY(json::Encode(request)), std::string(http::kJsonType)));
  GenerateAnswer answer = TRY(json::Decode<GenerateAnswer>(body));
  const bool prompt_blocked =
      answer.prompt_feedback && !answer.prompt_feedback->block_reason.empty();
  // Points into answer.candidates, so the error text has to be built before that vector is moved
  // into the reply.
  const GeminiCandidate* blocked = nullptr;
  if (!answer.candidates.empty()) {
    // Only the first candidate is examined. Other reasons, such as "MAX_TOKENS", count as success
    // and reach the caller in finish_reason.
    const std::string& reason = answer.candidates.front().finish_reason;
    if (reason == "SAFETY" || reason == "RECITATION") blocked = &answer.candidates.front();
  }
  if (blocked != nullptr || prompt_blocked) {
    // Both causes can hold at once: "SAFETY" for each gives "blocked: candidate:
    // FinishReasonSafety, prompt: BlockReasonSafety".
    std::string text = "blocked: ";
    if (blocked != nullptr) text += "candidate: " + FinishReasonText(blocked->finish_reason);
    if (prompt_blocked) {
      if (blocked != nullptr) text += ", ";
      text += "prompt: " + BlockReasonText(answer.prompt_feedback->block_reason);
    }
    return Error(std::move(text));
  }
  return GeminiReply{.candidates = std::move(answer.candidates),
                     .prompt_token_count = answer.usage_metadata.prompt_token_count};
}

Result<GeminiFile> GeminiClient::Upload(const Context& context, Reader& content,
                                        std::string_view display_name,
                                        std::string_view mime_type) const {
  // A large file goes up in chunks, in constant memory.
  std::string url = fmt::format("{}/upload/v1beta/files", web::kServices.gemini);
  // The type is given twice, in the metadata that describes the file and as the content type of
  // the upload. An empty one is left out of the metadata.
  std::string metadata = TRY(json::Encode(UploadMetadata{
      .file = {.display_name = std::string(display_name), .mime_type = std::string(mime_type)}}));
  const google::MediaUpload upload{.url = std::move(url),
                                   .metadata = std::move(metadata),
                                   .content_type = std::string(mime_type)};
  // This does not pass through Call, so the key has to be handed over in the connection.
  const std::string reply =
      TRY(google::UploadMedia(context, google::Connection{.api_key = api_key_}, upload, content));
  return TRY(json::Decode<FileEnvelope>(reply)).file;
}

// `name` is the full name that Upload returned, such as "files/abc", and goes into the path as it
// is, so that its slash still separates.
Result<GeminiFile> GeminiClient::GetFile(const Context& context, std::string_view name) const {
  const std::string reply = TRY(Call(context, "GET", fmt::format("/v1beta/{}", name), "", ""));
  return json::Decode<GeminiFile>(reply);
}

Status GeminiClient::DeleteFile(const Context& context, std::string_view name) const {
  // Only the error matters here; the body of a successful reply is dropped.
  TRY(Call(context, "DELETE", fmt::format("/v1beta/{}", name), "", ""));
  return {};
}

}  // namespace velmor::action
