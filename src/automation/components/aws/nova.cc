/*
 * Puts one question to a Nova model through Bedrock's Converse call and makes a new payload of the
 * answer. AmazonNova has Parse turn the properties into a NovaRun, then gives it to Process under
 * a deadline drawn from the two timeouts. Process may stage the attachment in S3 first; it then
 * builds and sends the message, checks the answer and, if told to, deletes the staged object. The
 * structs with kFields describe the JSON of request and answer. Errors from both halves pass
 * through FriendlyError before AmazonNova adds its prefix.
 */
#include "automation/components/aws/nova.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "automation/aws/bedrock.h"
#include "automation/aws/object_url.h"
#include "automation/components/aws/kinds.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "value/convert.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor::action {
namespace {

constexpr std::string_view kKind = "AmazonNova";
constexpr std::string_view kDefaultModel = "amazon.nova-lite-v1:0";
constexpr std::string_view kTextOnlyModel = "amazon.nova-micro";
// Stands in for each of the two timeouts separately, so with neither given the deadline is (5 + 5)
// * 1.1 = 11 seconds.
constexpr int64_t kDefaultTimeoutSecs = 5;
constexpr double kDeadlineMargin = 1.1;
// Far above what Converse takes inline, so that the service still answers for a large file; only
// what would fill the memory is refused here.
constexpr size_t kInlineAttachmentLimit = 64 * 1024 * 1024;
// The deletion's own time: its request, and the minute that the object may take to go.
constexpr Duration kDeletionTimeout = 75s;

// Types are held in lower case and without a dot, since IsIn compares exactly. Both document lists
// are treated alike: each leads to a document block.
constexpr std::string_view kTextDocuments[] = {"csv", "xls", "xlsx", "html", "txt", "md", "doc"};
constexpr std::string_view kMediaDocuments[] = {"pdf", "docx"};
constexpr std::string_view kImages[] = {"png", "jpeg", "jpg", "gif", "webp"};
constexpr std::string_view kVideos[] = {"mp4",  "mov", "mkv", "webm", "flv",
                                        "mpeg", "mpg", "wmv", "3gp"};

// Such a refusal arrives as an ordinary answer text, so Process compares the text with this list.
// The whole text must match; an answer that merely quotes one of these sentences still counts as
// an answer.
constexpr std::string_view kRejections[] = {
    "This request has been blocked by our content filters. Please adjust your input image to "
    "submit a new request.",
    "This request has been blocked by our content filters. Please adjust your input video to "
    "submit a new request.",
    "This request has been blocked by our content filters. Please adjust your text prompt to "
    "submit a new request.",
    "The generated text has been blocked by our content filters."};

// Pairs of a fragment to look for in an error's text and the message to show instead.
// FriendlyError takes the first pair that matches, so a more specific fragment has to stand before
// a broader one.
constexpr std::pair<std::string_view, std::string_view> kFriendlyErrors[] = {
    {"The provided model identifier is invalid",
     "chosen Model was not a valid AWS Bedrock or Nova Model. Check the `cp.ModelId` property and "
     "try again"},
    {"Retry your request with the ID or ARN of an inference profile that contains this model",
     "chosen model is not available in your region. Select the model for your AWS Region (e.g. "
     "apac) or consult the "
     "`https://docs.aws.amazon.com/bedrock/latest/userguide/inference-profiles-support.html` "
     "AWS documentation page for a list of model ids that can be used"},
    {"The system cannot find the file specified",
     "the file specified by the `cp.Attachment` property was not found. Confirm that the file "
     "exists and try again"},
    {"The model returned the following errors: Malformed input request, please reformat your "
     "input and try again",
     "the file specified by the `cp.Attachment` property was unable to be processed correctly. It "
     "may be too big to be processed directly. Try using an S3 URL, or setting the "
     "`cp.AutomaticS3` proprty and try again"}};

bool IsIn(std::span<const std::string_view> list, std::string_view type) {
  return std::ranges::find(list, type) != list.end();
}

// ---- The Converse request and answer.

struct S3Location {
  std::string uri;
  static constexpr auto kFields = Fields(Field("uri", &S3Location::uri));
};

// AttachmentBlock fills one of the two, the bytes or the location, and OmitEmpty keeps the other
// out of the request.
struct BlockSource {
  Blob bytes;
  std::optional<S3Location> s3_location;
  static constexpr auto kFields =
      Fields(Field("bytes", &BlockSource::bytes).OmitEmpty(),
             Field("s3Location", &BlockSource::s3_location).OmitEmpty());
};

struct MediaBlock {
  std::string format;
  std::string name;  // Documents only.
  BlockSource source;
  static constexpr auto kFields =
      Fields(Field("format", &MediaBlock::format), Field("name", &MediaBlock::name).OmitEmpty(),
             Field("source", &MediaBlock::source));
};

// Stands for one kind of content at a time: one member is set and the others are omitted, so a
// plain question becomes {"text": "..."} with no other key.
struct ContentBlock {
  std::string text;
  std::optional<MediaBlock> document;
  std::optional<MediaBlock> image;
  std::optional<MediaBlock> video;
  static constexpr auto kFields = Fields(Field("text", &ContentBlock::text).OmitEmpty(),
                                         Field("document", &ContentBlock::document).OmitEmpty(),
                                         Field("image", &ContentBlock::image).OmitEmpty(),
                                         Field("video", &ContentBlock::video).OmitEmpty());
};

struct ConverseMessage {
  std::string role;
  std::vector<ContentBlock> content;
  static constexpr auto kFields =
      Fields(Field("role", &ConverseMessage::role), Field("content", &ConverseMessage::content));
};

// The optional members tell a setting of 0 from one that was not given: a temperature of 0 is a
// value of its own.
struct InferenceConfig {
  int32_t max_tokens = 0;
  std::optional<float> top_p;
  std::optional<float> temperature;
  std::vector<std::string> stop_sequences;
  static constexpr auto kFields =
      Fields(Field("maxTokens", &InferenceConfig::max_tokens).OmitEmpty(),
             Field("topP", &InferenceConfig::top_p).OmitEmpty(),
             Field("temperature", &InferenceConfig::temperature).OmitEmpty(),
             Field("stopSequences", &InferenceConfig::stop_sequences).OmitEmpty());
};

struct TopK {
  uint64_t top_k = 0;
  static constexpr auto kFields = Fields(Field("topK", &TopK::top_k));
};

// Nova takes its own sampling settings in the request's model-specific fields.
struct AdditionalFields {
  TopK inference_config;
  static constexpr auto kFields =
      Fields(Field("inferenceConfig", &AdditionalFields::inference_config));
};

struct ConverseRequest {
  std::vector<ConverseMessage> messages;
  std::vector<ContentBlock> system;
  InferenceConfig inference_config;
  std::optional<AdditionalFields> additional_model_request_fields;
  static constexpr auto kFields = Fields(
      Field("messages", &ConverseRequest::messages),
      Field("system", &ConverseRequest::system).OmitEmpty(),
      Field("inferenceConfig", &ConverseRequest::inference_config),
      Field("additionalModelRequestFields", &ConverseRequest::additional_model_request_fields)
          .OmitEmpty());
};

// The text is optional so that Process can tell a block without text, which it refuses, from one
// whose text is empty, which it accepts.
struct AnswerContent {
  std::optional<std::string> text;
  static constexpr auto kFields = Fields(Field("text", &AnswerContent::text));
};

struct AnswerMessage {
  std::vector<AnswerContent> content;
  static constexpr auto kFields = Fields(Field("content", &AnswerMessage::content));
};

// Process checks that the message is there before it reads the content.
struct AnswerOutput {
  std::optional<AnswerMessage> message;
  static constexpr auto kFields = Fields(Field("message", &AnswerOutput::message));
};

struct AnswerUsage {
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t total_tokens = 0;
  static constexpr auto kFields = Fields(Field("inputTokens", &AnswerUsage::input_tokens),
                                         Field("outputTokens", &AnswerUsage::output_tokens),
                                         Field("totalTokens", &AnswerUsage::total_tokens));
};

struct ConverseAnswer {
  AnswerOutput output;
  std::string stop_reason;
  AnswerUsage usage;
  static constexpr auto kFields = Fields(Field("output", &ConverseAnswer::output),
                                         Field("stopReason", &ConverseAnswer::stop_reason),
                                         Field("usage", &ConverseAnswer::usage));
};

// ---- One run.

struct NovaRun {
  std::string model;
  ConverseRequest request;
  std::string message;
  std::optional<NovaAttachment> attachment;
  aws::Session session;
  Duration deadline{};
};

// A required text, trimmed.
Result<std::string> ReadRequired(const Properties& properties, std::string_view key) {
  // Nothing given and nothing but blanks are told apart in the error. A text such as "  hi " comes
  // back as "hi".
  const std::string given = properties.GetStringDefault(key);
  if (given.empty()) return Errorf("{} must be supplied and non-empty", key);
  const std::string_view trimmed = TrimSpace(given);
  if (trimmed.empty()) return Errorf("{} must be more than just whitespace", key);
  return std::string(trimmed);
}

// Both ends of the range count: 0, 0.7 and 1 are kept. 1.2 is refused, while -0.5 is treated as if
// the property had not been given, which leaves the choice to the model. The refusal is formatted
// at run time with the key as its one argument, so the text may hold a single "{}".
Result<std::optional<float>> ReadUnitFraction(const Properties& properties, std::string_view key,
                                              std::string_view refusal) {
  if (!properties.IsExist(key)) return std::nullopt;
  const double number = properties.GetFloatDefault(key, -1);
  if (number > 1) return Error(fmt::vformat(refusal, fmt::make_format_args(key)));
  if (number < 0) return std::nullopt;
  return static_cast<float>(number);
}

// A missing property gives the default. 0 is accepted, and when both timeouts are 0 no deadline is
// set.
Result<int64_t> ReadSeconds(const Properties& properties, std::string_view key) {
  const int64_t seconds = properties.GetIntDefault(key, kDefaultTimeoutSecs);
  if (seconds < 0) return Errorf("if {} is supplied it must be a non-negative integer", key);
  return seconds;
}

// The extension of a path or URL, when no "/" follows its last ".".
std::string ExtensionOf(std::string_view name) {
  // "docs/report.tar.gz" gives "gz", while "v1.2/report" gives nothing because its last dot
  // belongs to a folder. A name that ends in a dot gives an empty text as well.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return "";
  return std::string(name.substr(dot + 1));
}

// Accepts the extension with or without its dot and in any case: ".PDF" gives "pdf". The result is
// a name from the lists above; ConverseFormat later maps the few that the service calls otherwise.
Result<std::string> ExtensionToNovaType(std::string_view extension) {
  if (extension.starts_with('.')) extension.remove_prefix(1);
  const std::string type = AsciiLower(extension);
  if (IsIn(kTextDocuments, type) || IsIn(kMediaDocuments, type) || IsIn(kImages, type) ||
      IsIn(kVideos, type)) {
    return type;
  }
  return Error("could not determine mime type");
}

// What the content holds depends on the source: the data itself for "PayloadBytes", a path for
// "File" and a URL for "S3URL". Later code must look at the source, or at is_s3_link, before using
// it.
Result<NovaAttachment> ReadAttachment(const Properties& properties, const Value& payload,
                                      std::string_view source) {
  NovaAttachment attachment;
  // Whatever is neither of the two named sources counts as an S3 URL. That relies on Parse, which
  // has already refused unknown sources and does not call this for "None".
  attachment.source = source == "PayloadBytes" ? AttachmentSource::kPayloadBytes
                      : source == "File"       ? AttachmentSource::kFile
                                               : AttachmentSource::kS3Url;
  attachment.is_s3_link = attachment.source == AttachmentSource::kS3Url;
  attachment.automatic_s3 = properties.GetBoolDefault("AutomaticS3", false);
  attachment.delete_uploaded = properties.GetBoolDefault("DeleteUploadedFiles", false);
  // The bucket is required as soon as AutomaticS3 is on, even for an S3 URL, which Process does
  // not stage.
  if (attachment.automatic_s3) {
    const std::string bucket = properties.GetStringDefault("Bucket");
    if (bucket.empty()) return Error("Bucket must be supplied is AutomaticS3 is checked");
    if (TrimSpace(bucket).empty())
      return Error("Bucket must be non-empty if AutomaticS3 is checked");
    attachment.bucket = std::string(TrimSpace(bucket));
  }
  if (attachment.source == AttachmentSource::kPayloadBytes) {
    attachment.content = TRY(val::CheckedBinary(payload), "invalid payload type");
  } else {
    attachment.content = properties.GetBinary("Attachment").value_or("");
  }
  if (properties.IsExist("AttachmentMimeType")) {
    // A type that the user names is taken without a check against the lists; AttachmentBlock
    // refuses an unknown one later. " PDF " becomes "pdf".
    attachment.type = AsciiLower(TrimSpace(properties.GetStringDefault("AttachmentMimeType")));
    if (attachment.type.empty()) {
      if (attachment.source == AttachmentSource::kPayloadBytes) {
        return Error(
            "cannot determine mimetype automatically from payload bytes, please specify a "
            "mimetype explicitly");
      }
      // For the other sources the content is a path or URL, so its extension can stand in: a blank
      // type with "docs/report.PDF" gives "pdf". Payload bytes have no name to go by, hence the
      // error above.
      attachment.type = TRY(ExtensionToNovaType(ExtensionOf(attachment.content)),
                            "no mime type was supplied but could not automatically determine "
                            "from file's extension");
    }
  }
  return attachment;
}

// Checks the properties one after another and returns the first problem, so a user with several
// mistakes sees them one at a time.
Result<NovaRun> Parse(const Properties& properties, const Value& payload) {
  NovaRun run;
  run.model = properties.GetStringDefault("ModelId", kDefaultModel);
  const std::string system(TrimSpace(properties.GetStringDefault("SystemMessage")));
  if (!system.empty()) run.request.system.push_back({.text = system});
  // Converse refuses a maximum of 0 tokens: without one the model's own applies.
  const auto max_tokens = static_cast<int32_t>(properties.GetIntDefault("MaxTokens", 0));
  if (max_tokens > 0) run.request.inference_config.max_tokens = max_tokens;
  // Values of 0 or less leave the additional fields out of the request altogether. Being above 0,
  // the number converts to the unsigned type unchanged.
  if (const int64_t top_k = properties.GetIntDefault("TopK", 0); top_k > 0) {
    run.request.additional_model_request_fields =
        AdditionalFields{.inference_config = {.top_k = static_cast<uint64_t>(top_k)}};
  }
  run.request.inference_config.top_p =
      TRY(ReadUnitFraction(properties, "TopP",
                           "if {} is supplied it must be a decimal between 0 and 1. Negative "
                           "values indicate 'default temperature' which will vary by model "
                           "provider"));
  if (const List* stops = properties.GetJsonArray("StopSequence")) {
    for (const Value& stop : *stops) {
      // Entries that are not texts, and empty ones, are passed over without an error: ["END", "",
      // 5] leaves just "END".
      if (const std::string* text = stop.IfText(); text != nullptr && !text->empty()) {
        run.request.inference_config.stop_sequences.push_back(*text);
      }
    }
  }
  run.request.inference_config.temperature = TRY(ReadUnitFraction(
      properties, "Temperature", "if {} is supplied it must be a decimal between 0 and 1"));
  const int64_t connection = TRY(ReadSeconds(properties, "ConnectionTimeoutSecs"));
  const int64_t read = TRY(ReadSeconds(properties, "ReadTimeoutSecs"));
  // Clamped while still 64 bits wide, so the narrowing to int cannot change the number: 500
  // becomes 100 and -1 becomes 0.
  run.session.attempts =
      static_cast<int>(std::clamp<int64_t>(properties.GetIntDefault("RetryCount", 0), 0, 100));
  run.session.credentials.access_key_id = TRY(ReadRequired(properties, "AccessKeyId"));
  run.session.credentials.secret_access_key = TRY(ReadRequired(properties, "SecretAccessKey"));
  const std::string region = properties.GetStringDefault("Region", "us-east-1");
  if (TrimSpace(region).empty()) return Error("Region must be more than just whitespace");
  run.session.region = std::string(TrimSpace(region));
  run.message = TRY(ReadRequired(properties, "Message"));
  const std::string source = properties.GetStringDefault("AttachmentSource");
  constexpr std::string_view kSources[] = {"PayloadBytes", "File", "S3URL", "None"};
  // This list is what lets ReadAttachment treat its last case as "S3URL".
  if (!IsIn(kSources, source)) return Error("AttachmentSource must be specified");
  if (source != "None" && run.model != kTextOnlyModel) {
    run.attachment = TRY(ReadAttachment(properties, payload, source));
  }
  // Summed and scaled where no figure that a user types can overflow.
  const double seconds =
      std::ceil((static_cast<double>(connection) + static_cast<double>(read)) * kDeadlineMargin);
  // As a double the largest int64_t rounds up to 2^63, which no longer fits. Comparing with ">="
  // therefore keeps the cast below from being reached with a number that it cannot hold.
  constexpr auto kMostSeconds = static_cast<double>(std::numeric_limits<int64_t>::max());
  run.deadline =
      seconds >= kMostSeconds ? Duration::max() : DurationOf(static_cast<int64_t>(seconds), 1s);
  TRY(aws::CheckRegion(run.session.region), "failed to construct an AWS configuration");
  return run;
}

// Converse knows some types by other names than their extensions.
std::string ConverseFormat(const std::string& type) {
  if (type == "jpg") return "jpeg";
  if (type == "3gp") return "three_gp";
  return type;
}

// Converse takes a document's name of letters, digits, hyphens and single blanks.
std::string DocumentName(const NovaAttachment& attachment) {
  // For payload bytes the content is data and not a name, so the fallback "attachment" is used.
  std::string stem = attachment.source == AttachmentSource::kPayloadBytes
                         ? std::string()
                         : BaseTrimExtension(attachment.content);
  std::string name;
  for (const char character : stem) {
    // Each run of other characters shrinks to one blank, and none is put at the start: the stem
    // "Q3_report (final)" becomes "Q3 report final". The last blank, left by the closing bracket,
    // is taken off after the loop.
    const bool keep = IsAsciiAlphanumeric(character) || character == '-';
    if (keep) {
      name += character;
    } else if (!name.empty() && name.back() != ' ') {
      name += ' ';
    }
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? std::string("attachment") : name;
}

// Makes the block in three steps: choose the kind by type, name it if it is a document, then fill
// the source from a link, a file or the payload. Errors are wrapped with the kind, so the user can
// see which sort of block failed.
Result<ContentBlock> AttachmentBlock(const Helper& helper, const NovaAttachment& attachment,
                                     const std::string& original_name) {
  const std::string& type = attachment.type;
  // Document, image and video exclude one another, with documents tested first. The later choices
  // of the error text and of the member to fill rely on exactly one being true.
  const bool document = IsIn(kTextDocuments, type) || IsIn(kMediaDocuments, type);
  const bool image = !document && IsIn(kImages, type);
  const bool video = !document && !image && IsIn(kVideos, type);
  if (!document && !image && !video) {
    return Error(
        "failed to construct document block: unsupported mimetype. Please see "
        "`https://docs.aws.amazon.com/nova/latest/userguide/modalities.html` for the list of types "
        "officially supported by Amazon Nova");
  }
  const std::string_view what = document ? "document" : image ? "image" : "video";
  const std::string_view block_error = document ? "failed to construct text or media document block"
                                       : image  ? "failed to construct image document block"
                                                : "failed to construct video document block";
  MediaBlock block{.format = ConverseFormat(type)};
  if (document) {
    // DocumentName reads the source and the content, so it gets a copy that carries the original
    // name. The attachment itself, whose content may be the S3 URL by now, stays as it is for the
    // source below.
    NovaAttachment named = attachment;
    named.content = original_name;
    block.name = DocumentName(named);
  }
  // Tested before the source, because an attachment that is a link must be sent by its location
  // even if it began as a file or payload.
  if (attachment.is_s3_link) {
    // The URL is taken apart and written anew, so the different forms that ParseS3Url accepts
    // reach the service in one form.
    const auto located = [&]() -> Result<std::string> {
      const Result<aws::S3Object> object = aws::ParseS3Url(attachment.content);
      if (!object) return Error("not parseable as an s3 url");
      return TRY(aws::FormatS3Url(*object, "s3-global-path"), "could not create a valid s3 url");
    }();
    if (!located) {
      return located.error().Wrap("failed to create an s3 location").Wrap("{}", block_error);
    }
    block.source.s3_location = S3Location{*located};
  } else if (attachment.source == AttachmentSource::kFile) {
    // The user's path is resolved through the helper first, and the limit stops a huge file from
    // being loaded whole.
    Result<std::string> bytes =
        ReadRegularFile(helper.DataCanonicalPath(attachment.content), kInlineAttachmentLimit);
    if (!bytes) {
      return bytes.error()
          .Wrap("failed to read {} attachment on Velmor filesystem", what)
          .Wrap("{}", block_error);
    }
    block.source.bytes = Blob{std::move(*bytes)};
  } else {
    block.source.bytes = Blob{attachment.content};
  }
  // The block moves into the one member that fits its kind; the text stays empty and is omitted.
  ContentBlock content;
  (document ? content.document : image ? content.image : content.video) = std::move(block);
  return content;
}

// The order matters: the object must be in S3 before the message can point to it, and must stay
// there until the answer has come. A failure to stage returns at once, with no request made.
Outcome Process(Helper& helper, NovaRun& run, const Context& context) {
  const aws::S3Client s3(run.session);
  std::optional<StagedObject> staged;
  // An attachment that is already an S3 URL is used where it lies, even with AutomaticS3 on.
  const bool stage = run.attachment && run.attachment->automatic_s3 &&
                     run.attachment->source != AttachmentSource::kS3Url;
  // Copied before staging, which is handed the attachment itself, so that a document is named
  // after what the user gave and not after the staged object.
  const std::string original_name = run.attachment ? run.attachment->content : "";
  if (stage) staged = TRY(StageAttachment(context, helper, s3, *run.attachment));

  // Wrapped in a lambda so that its many early returns, those inside TRY included, end just the
  // request. Control then still reaches the deletion below; the same returns placed directly in
  // Process would leave the object in the bucket.
  const auto converse = [&]() -> Outcome {
    ConverseMessage message{.role = "user", .content = {{.text = run.message}}};
    if (run.attachment) {
      message.content.push_back(TRY(AttachmentBlock(helper, *run.attachment, original_name)));
    }
    run.request.messages.push_back(std::move(message));
    const std::string body = TRY(json::Encode(run.request));
    const std::string reply = TRY(aws::Converse(context, run.session, run.model, body),
                                  "failed to run inference on Bedrock with Nova");
    const ConverseAnswer answer =
        TRY(json::Decode<ConverseAnswer>(reply), "failed to run inference on Bedrock with Nova");
    if (!answer.output.message) {
      return Error(
          "failed to run inference on Bedrock with Nova, response was not a valid "
          "ConverseOutputMemberMessage type");
    }
    if (answer.output.message->content.empty()) {
      return Error("failed to run inference on Bedrock with Nova, response contained no output");
    }
    // Reading the first block relies on the check for empty content above. Further blocks, if
    // there are any, are not used.
    const std::optional<std::string>& text = answer.output.message->content.front().text;
    if (!text) {
      return Error(
          "failed to run inference on Bedrock with Nova, response content was not a Text block");
    }
    if (IsIn(kRejections, *text)) {
      return Errorf(
          "failed to run inference on Bedrock with Nova, Amazon has rejected either the input or "
          "the generated output message: {}",
          *text);
    }
    // The answer becomes a fresh payload, so the incoming one is not passed on. The token counts
    // and the stop reason travel with it as variables.
    Payload output = NewPayload(*text);
    output.variables.Set("InputTokenCount", answer.usage.input_tokens);
    output.variables.Set("OutputTokenCount", answer.usage.output_tokens);
    output.variables.Set("TotalTokenCount", answer.usage.total_tokens);
    output.variables.Set("StopReason", answer.stop_reason);
    // With AutomaticS3 on, the variable is there on each success, and empty when the source was an
    // S3 URL and nothing was staged.
    if (run.attachment && run.attachment->automatic_s3) {
      output.variables.Set("UploadedS3FileURL", staged ? staged->url : std::string());
    }
    return output;
  };
  Outcome outcome = converse();
  // Armed once the object is up: it goes whatever became of the request, even when the request
  // used up the deadline or the run was cancelled, so its time is its own and not the run's.
  if (staged && run.attachment->delete_uploaded) {
    const Context deletion = Context().WithTimeout(kDeletionTimeout);
    const bool deleted = DeleteStagedObject(deletion, helper, s3, *staged);
    // The result of the deletion is recorded just on a payload that exists. A deletion that fails
    // shows up as false here and does not turn a good answer into a failure.
    if (outcome && *outcome) (*outcome)->variables.Set("S3FileDeletedSuccessfully", deleted);
  }
  return outcome;
}

// A match replaces the whole text, so the original is kept in the debug log; an error that matches
// no fragment comes back unchanged.
Error FriendlyError(const Helper& helper, const Error& error) {
  for (const auto& [found, text] : kFriendlyErrors) {
    if (error.Text().find(found) != std::string::npos) {
      helper.Log().Debug("original error: {}", error.Text());
      return Error(std::string(text));
    }
  }
  return error;
}

}  // namespace

// The deadline starts after Parse and spans staging and the request together, so a slow upload
// leaves less time for the model. The run's own context stays the parent, and its cancellation
// still applies.
Outcome AmazonNova(Helper& helper, Payload& input) {
  Result<NovaRun> run = Parse(helper.GetProperties(), input.GetPayload());
  if (!run) return FriendlyError(helper, run.error()).Wrap("could not create {} Component", kKind);
  const Context& run_context = helper.GetContext();
  const Context context =
      run->deadline > 0s ? Context(run_context.WithTimeout(run->deadline)) : run_context;
  Outcome outcome = Process(helper, *run, context);
  if (!outcome)
    return FriendlyError(helper, outcome.error()).Wrap("failed to run {} Component", kKind);
  return outcome;
}

}  // namespace velmor::action
