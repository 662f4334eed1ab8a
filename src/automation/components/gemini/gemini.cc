/*
 * Sends one message to a Gemini model, with optional earlier conversation and files, and returns
 * the answer as the payload. Gemini reads and checks the properties first, then uploads the files,
 * waits until the service has them active, asks for the answer and builds the output variables,
 * among them the history extended by this exchange. Run keeps the list of uploads so that they can
 * be deleted: after any failure that follows an upload, and after success only when the properties
 * ask for it. One deadline spans the uploads, the wait and the request, while the deletion has its
 * own.
 */
#include "automation/components/gemini/gemini.h"

#include <algorithm>
#include <limits>

#include "automation/components/gemini/api.h"
#include "base/embedded.h"
#include "base/file.h"
#include "base/numbers.h"
#include "base/path.h"
#include "base/random.h"
#include "base/text.h"
#include "net/http/media_type.h"
#include "value/json.h"

namespace velmor {
EmbeddedFiles GeminiFamilyFiles();
}  // namespace velmor

namespace velmor::action {
namespace {

constexpr std::string_view kKind = "Gemini";
// Covers the uploads, the wait and the request together, not each of them.
constexpr int64_t kDefaultTimeoutMs = 60000;
// One allowance for all the files of a run, not one for each.
constexpr Duration kDeletionTime = 20s;
constexpr Duration kFirstPoll = 500ms;
constexpr Duration kLongestPoll = 8s;
constexpr size_t kSniffedBytes = 512;

constexpr std::string_view kHarmCategories[] = {
    "HARM_CATEGORY_DANGEROUS_CONTENT", "HARM_CATEGORY_HATE_SPEECH",
    "HARM_CATEGORY_SEXUALLY_EXPLICIT", "HARM_CATEGORY_HARASSMENT"};

// One turn of "ConversationHistory", in the form both read from the property and written to the
// output variable. Changing a key here would break histories that were handed out before.
// file_uris and mime_types belong together by index.
struct ConversationEntry {
  Time timestamp;
  std::string role;
  std::string message;
  std::vector<std::string> file_uris;
  std::vector<std::string> mime_types;

  static constexpr auto kFields =
      Fields(Field("timestamp", &ConversationEntry::timestamp),
             Field("role", &ConversationEntry::role), Field("message", &ConversationEntry::message),
             Field("file_uris", &ConversationEntry::file_uris).OmitEmpty(),
             Field("mime_types", &ConversationEntry::mime_types).OmitEmpty());
};

// The JSON body of a failed reply: {"error": {"code": ..., "message": ..., "status": ...}}.
struct ServiceError {
  struct Inner {
    int64_t code = 0;
    std::string message;
    std::string status;
    static constexpr auto kFields =
        Fields(Field("code", &Inner::code), Field("message", &Inner::message),
               Field("status", &Inner::status));
  };
  Inner error;
  static constexpr auto kFields = Fields(Field("error", &ServiceError::error));
};

Error KindError(const Error& cause) { return ComponentError(kKind, cause); }

// An empty property gives no value, which leaves the field out of the request, so the service's
// default applies. `bound` is `max` as the message words it: a "Temperature" of 2.5 fails with
// "Temperature must be between 0 and 2.0", while 0 and 2 themselves pass.
Result<std::optional<float>> ReadBounded(const Properties& properties, std::string_view key,
                                         double max, std::string_view bound) {
  const std::string text = properties.GetStringDefault(key);
  if (text.empty()) return std::nullopt;
  // These are worded without the kind.
  const Result<double> number = ParseFloat(text);
  if (!number) {
    return Verbatim(number.error().Wrap("unable to convert the {} value to a number", key));
  }
  if (*number < 0 || *number > max) {
    return Verbatim(Errorf("{} must be between 0 and {}", key, bound));
  }
  return static_cast<float>(*number);
}

// Turns each entry into one content, its text first and then its files, in the order given. An
// entry with neither fails the whole history, and the message gives its index counted from 0.
Result<std::vector<GeminiContent>> BuildHistory(const std::vector<ConversationEntry>& entries) {
  std::vector<GeminiContent> contents;
  for (size_t index = 0; index < entries.size(); ++index) {
    const ConversationEntry& entry = entries[index];
    GeminiContent content;
    if (!entry.message.empty()) content.parts.push_back({.text = entry.message});
    for (size_t file = 0; file < entry.file_uris.size(); ++file) {
      // The list of types may be shorter than that of the files; a file without one gets an empty
      // type, which is left out of the JSON.
      const std::string type = file < entry.mime_types.size() ? entry.mime_types[file] : "";
      content.parts.push_back(
          {.file_data = GeminiFileData{.mime_type = type, .file_uri = entry.file_uris[file]}});
    }
    if (content.parts.empty()) return Errorf("conversation entry {} has no text or file", index);
    // An entry without a role counts as the user's. Roles other than "assistant" go to the service
    // unchanged.
    content.role = entry.role.empty() ? std::string("user") : entry.role;
    // The API knows "user" and "model"; the history that this kind hands out says "assistant".
    if (content.role == "assistant") content.role = "model";
    contents.push_back(std::move(content));
  }
  return contents;
}

// The extension decides when it is known, and the file is then not opened here. Otherwise the type
// is detected from the first bytes, at most 512, and an empty file is an error because there is
// nothing to judge by.
Result<std::string> FileMimeType(const std::string& path) {
  std::string type = http::TypeByExtension(Extension(BaseName(path)));
  if (!type.empty()) return type;
  File file = TRY(OpenRegularFile(path), "failed to open file");
  std::string head(kSniffedBytes, '\0');
  const size_t count = TRY(file.Read(std::span(head)), "failed to read file");
  if (count == 0) return Error("failed to read file: EOF");
  // Cuts off the zero bytes that a short file leaves in the buffer; they would otherwise take part
  // in the detection.
  head.resize(count);
  return std::string(http::DetectContentType(head));
}

// The uploads of one execution. The order is Upload, then WaitUntilActive, then the use of the
// files; DeleteUploads may follow at any point, since it goes by what has been uploaded so far.
// The destructor deletes nothing in the service, so each way out of Gemini has to call
// DeleteUploads where it is wanted.
class Run {
 public:
  Run(Helper& helper, const Context& context, GeminiClient client)
      : helper_(helper), context_(context), client_(std::move(client)) {}

  // The uploads made so far stay in `uploaded_` when one fails.
  Status Upload(const std::string& names, const std::string& types) {
    const std::vector<std::string> paths = Split(names, ",");
    std::vector<std::string> mime_types = Split(types, ",");
    // Makes every index of `paths` valid in `mime_types`. Types beyond the number of names are
    // ignored.
    mime_types.resize(std::max(mime_types.size(), paths.size()));
    bool all_empty = true;
    for (size_t index = 0; index < paths.size(); ++index) {
      mime_types[index] = std::string(TrimSpace(mime_types[index]));
      if (!mime_types[index].empty()) all_empty = false;
    }
    for (size_t index = 0; index < paths.size(); ++index) {
      // A blank name is skipped but keeps its place in the count: "a.pdf, ,c.png" with the types
      // "x,y,z" gives "z" to c.png.
      const std::string given(TrimSpace(paths[index]));
      if (given.empty()) continue;
      const std::string path = helper_.DataCanonicalPath(given);
      std::string type = all_empty ? std::string() : mime_types[index];
      // A blank type is detected for that file alone, even when others in the list are given.
      if (type.empty()) {
        type = TRY(FileMimeType(path), "error detecting MIME type for {}", path);
      }
      // A pipe or a device at the name would hold the run, or be uploaded without end.
      File file = TRY(OpenRegularFile(path), "error opening file {}", path);
      // Stored as soon as it succeeds, so that a failure on a later file still lets DeleteUploads
      // find this one.
      uploaded_.push_back(TRY(client_.Upload(context_, file, BaseName(path), type),
                              "error uploading file {}", path));
    }
    helper_.Log().Info("component: {}: Upload completed for all files, waiting for activation.",
                       kKind);
    return {};
  }

  // Polls the files one after another until each is "ACTIVE"; the first that fails, or reports a
  // state not known here, ends the wait. There is no limit on the number of polls: it is the
  // context's deadline or cancellation that stops a file from being awaited for ever.
  Status WaitUntilActive() {
    for (const GeminiFile& uploaded : uploaded_) {
      bool told = false;
      for (int polls = 0;; ++polls) {
        const Result<GeminiFile> file = client_.GetFile(context_, uploaded.name);
        if (!file) {
          return file.error().Wrap(
              "component: {}: error retrieving file '{}' (ID: {}) from Gemini API", kKind,
              uploaded.display_name, uploaded.name);
        }
        if (file->state == "ACTIVE") break;
        if (file->state == "FAILED") {
          return Errorf("component: {}: File upload failed for '{}' (ID: {}). Processing failed.",
                        kKind, uploaded.display_name, uploaded.name);
        }
        // Taken as a state that may pass, so polling goes on, with a warning at each poll.
        // "PROCESSING" is logged just once for each file.
        if (file->state == "STATE_UNSPECIFIED") {
          helper_.Log().Warn(
              "component: {}: File '{}' (ID: {}) is in an unspecified state.  May indicate an "
              "issue.",
              kKind, uploaded.display_name, uploaded.name);
        } else if (file->state == "PROCESSING") {
          if (!told) {
            helper_.Log().Info("component: {}: File '{}' (ID: {}) is still activating.", kKind,
                               uploaded.display_name, uploaded.name);
          }
          told = true;
        } else {
          return Errorf("component: {}: Unexpected file state for '{}' (ID: {}): {}", kKind,
                        uploaded.display_name, uploaded.name, file->state);
        }
        // A pause cut short by the deadline makes the next poll fail, and name the file.
        context_.Sleep(PollPause(polls + 1)).Ignore();
      }
    }
    return {};
  }

  // Failures are only logged: the run's outcome does not depend on them. The deletion has a time
  // of its own, which neither the run's deadline nor its cancellation ends, so that a run stopped
  // while it waits for its files leaves none of them behind in the service.
  void DeleteUploads() {
    // Starts from a fresh context, not from context_, whose deadline may be the very reason for
    // the clean-up.
    const CancelableContext context = Context().WithTimeout(kDeletionTime);
    for (const GeminiFile& file : uploaded_) {
      if (Status deleted = client_.DeleteFile(context, file.name); !deleted) {
        helper_.Log().Warn("component: {}: failed to delete file '{}' (ID: {}): {}", kKind,
                           file.display_name, file.name, deleted.error().Text());
      }
    }
  }

  const std::vector<GeminiFile>& Uploaded() const { return uploaded_; }
  const GeminiClient& Client() const { return client_; }

 private:
  // 1, 2, 4 and then 8 seconds, each with up to a quarter more at random.
  static Duration PollPause(int poll) {
    Duration pause = kFirstPoll;
    // Called with 1 for the first pause, so 500 ms is doubled once to 1 s; 4 gives 8 s, where the
    // doubling stops for any higher count.
    for (int doubling = 0; doubling < poll && pause < kLongestPoll; ++doubling) pause *= 2;
    pause = std::min(pause, kLongestPoll);
    // The remainder stays below a quarter of the pause, so the longest pause is just under 10 s.
    // The check for zero guards the division.
    const auto quarter = static_cast<uint64_t>(pause.count() / 4);
    return pause + Duration(quarter > 0 ? static_cast<int64_t>(RandomNumber() % quarter) : 0);
  }

  // The helper and the context are held by reference and have to outlive this object; Gemini
  // declares its context before the Run for that reason.
  Helper& helper_;
  const Context& context_;
  GeminiClient client_;
  std::vector<GeminiFile> uploaded_;
};

// The service's own words for a failed reply. An object counts as a list of one, the form of
// every error that is not streamed.
Error ErrorDetails(const Error& error) {
  // Errors without an HTTP reply, such as a lost connection or the "blocked: ..." of Generate, are
  // returned unchanged.
  const auto* reply = error.As<GeminiHttpErrorDetail>();
  if (reply == nullptr) return error;
  Result<std::vector<ServiceError>> errors = json::Decode<std::vector<ServiceError>>(reply->body);
  if (!errors) {
    Result<ServiceError> single = json::Decode<ServiceError>(reply->body);
    // When neither form fits, the error reported is that of the first attempt, the list.
    if (!single) return errors.error().Wrap("API error parsing failed");
    errors = std::vector<ServiceError>{std::move(*single)};
  }
  if (errors->empty()) return error;
  // Only the first error is reported. A code of 400 with the status "INVALID_ARGUMENT" and the
  // message "bad" reads "googleapi: Error: 400: INVALID_ARGUMENT: bad".
  const ServiceError::Inner& first = errors->front().error;
  return Errorf("googleapi: Error: {}: {}: {}", first.code, first.status, first.message);
}

Outcome Gemini(Helper& helper, Payload&) {
  const Properties& properties = helper.GetProperties();
  const std::string model = TRY(properties.GetStringRequired("Model"));
  const int64_t max_tokens = TRY(properties.GetIntRequired("MaxTokens"));
  const std::string response_type =
      TRY(properties.GetStringRequired("ResponseMIMEType", In({"text/plain", "application/json"})));
  const std::string stop_sequences = properties.GetStringDefault("StopSequences");
  const std::string system_instructions = properties.GetStringDefault("SystemInstructions");
  const std::string history_text = properties.GetStringDefault("ConversationHistory");
  const std::string api_key = TRY(properties.GetStringRequired("APIKey"));
  const std::string file_names = properties.GetStringDefault("Filename");
  const std::string file_types = properties.GetStringDefault("FileMIMEType");
  const bool delete_uploads = TRY(properties.GetBoolRequired("DeleteUploadedFiles"));
  const std::string user_message = properties.GetStringDefault("UserMessage");
  const std::string threshold = TRY(properties.GetStringRequired(
      "SafetySettings",
      In({"BLOCK_NONE", "BLOCK_ONLY_HIGH", "BLOCK_MEDIUM_AND_ABOVE", "BLOCK_LOW_AND_ABOVE"})));
  const Duration timeout = properties.GetDurationDefault("Timeout", kDefaultTimeoutMs);
  const Context& run_context = helper.GetContext();
  // A timeout of zero or less adds no deadline, and the run's own context alone bounds the work.
  const Context context = timeout > 0s ? Context(run_context.WithTimeout(timeout)) : run_context;

  GeminiRequest request;
  // The one threshold applies to all four categories.
  for (std::string_view category : kHarmCategories) {
    request.safety_settings.push_back({std::string(category), threshold});
  }
  GeminiGenerationConfig& config = request.generation_config;
  config.temperature = TRY(ReadBounded(properties, "Temperature", 2, "2.0"));
  config.top_p = TRY(ReadBounded(properties, "TopP", 1, "1.0"));
  // Expects JSON text such as ["END", "STOP"], not a list separated by commas as "Filename" is.
  if (!stop_sequences.empty()) {
    Result<std::vector<std::string>> stops = json::Decode<std::vector<std::string>>(stop_sequences);
    if (!stops) {
      return Verbatim(
          Error("StopSequences must be a JSON array of strings, e.g. `[\"a\", \"b\", \"c\"]`"));
    }
    config.stop_sequences = std::move(*stops);
  }
  // The API takes 32 bits; a larger figure is sent as the largest rather than wrapped around, so
  // that the service, not an accident of conversion, decides what it allows.
  config.max_output_tokens = static_cast<int32_t>(std::clamp<int64_t>(
      max_tokens, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  config.response_mime_type = response_type;
  if (!system_instructions.empty()) {
    // Without a role, which is then left out of the JSON.
    request.system_instruction = GeminiContent{.parts = {{.text = system_instructions}}};
  }

  std::vector<ConversationEntry> history;
  if (!history_text.empty()) {
    history = TRY(json::Decode<std::vector<ConversationEntry>>(history_text),
                  "failed to unmarshal ConversationHistory");
  }
  // The contents are sent in the order of the conversation: the history, then the uploaded files,
  // then the new message. `history` itself is kept, because this exchange is added to it below.
  request.contents = TRY(BuildHistory(history), "error building Gemini history");

  // Everything that can fail on the properties comes before this point, so a bad value returns
  // before there is an upload to delete.
  Run run(helper, context, GeminiClient(api_key));
  if (!file_names.empty()) {
    if (Status uploaded = run.Upload(file_names, file_types); !uploaded) {
      run.DeleteUploads();
      return uploaded.error();
    }
    // Names that are all blank, such as " , ", upload nothing; an empty content is then not sent.
    if (!run.Uploaded().empty()) {
      GeminiContent files{.role = "user"};
      for (const GeminiFile& file : run.Uploaded()) {
        // Only the address is sent; the type is left empty and so is omitted.
        files.parts.push_back({.file_data = GeminiFileData{.file_uri = file.uri}});
      }
      request.contents.push_back(std::move(files));
      if (Status active = run.WaitUntilActive(); !active) {
        run.DeleteUploads();
        return KindError(active.error());
      }
    }
  }
  GeminiContent message{.role = "user", .parts = {{.text = user_message}}};
  // An empty message is sent as it is: a part of empty text.
  request.contents.push_back(std::move(message));

  Result<GeminiReply> reply = run.Client().Generate(context, model, request);
  if (!reply || reply->candidates.empty()) {
    // After a failure the uploads go whatever "DeleteUploadedFiles" says, since their addresses
    // are not handed out.
    if (!file_names.empty()) run.DeleteUploads();
    if (!reply) return ErrorDetails(reply.error());
    return Error("empty response from Gemini API: no candidates were returned.");
  }
  const GeminiCandidate& first = reply->candidates.front();
  std::string text;
  // A candidate may come without content, for instance when it was stopped early; the answer is
  // then empty text, not an error. The text parts are joined with nothing between them.
  if (first.content) {
    for (const GeminiPart& part : first.content->parts) {
      if (!part.file_data) text += part.text;
    }
  }

  const Time now = Time::Now();
  List uris, types;
  // Records the files with this question, so that a later run given the history refers to them
  // again without an upload. The type is the one the service reported.
  ConversationEntry asked{.timestamp = now, .role = "user", .message = user_message};
  for (const GeminiFile& file : run.Uploaded()) {
    asked.file_uris.push_back(file.uri);
    asked.mime_types.push_back(file.mime_type);
    uris.emplace_back(file.uri);
    types.emplace_back(file.mime_type);
  }
  history.push_back(std::move(asked));
  // Copies the text, which is moved into the payload further down; the order of the two matters.
  history.push_back({.timestamp = now, .role = "assistant", .message = text});
  // The records become plain values by way of JSON, which gives the output the same keys that the
  // property is read with. If either step fails, the list stays empty and the answer is still
  // returned.
  Value history_out = List();
  if (Result<std::string> encoded = json::Encode(history)) {
    if (Result<Value> decoded = json::Parse(*encoded); decoded && decoded->IsList()) {
      history_out = std::move(*decoded);
    }
  }
  // Two entries were just added, so an empty list can only mean that the conversion failed.
  if (!history_out.IsList() || history_out.Elements().empty()) {
    helper.Log().Info("component: {}: fail to creatre conversion history", kKind);
  }
  // The addresses were copied above, so the output variables still list the files after their
  // deletion.
  if (delete_uploads && !file_names.empty()) run.DeleteUploads();

  Payload output = NewPayload(std::move(text));
  output.variables.Set("ConversationHistory", std::move(history_out));
  output.variables.Set("FinshReasons", FinishReasonText(first.finish_reason));
  output.variables.Set("PromptTokenCount", reply->prompt_token_count);
  output.variables.Set("UploadedFileURIs", std::move(uris));
  output.variables.Set("UploadedMIMEType", std::move(types));
  return output;
}

}  // namespace

Family GeminiFamily() {
  return {
      .kinds = {{"Gemini", Gemini, {"APIKey"}}},
      .specification = GeminiFamilyFiles().front().content,
  };
}

}  // namespace velmor::action
