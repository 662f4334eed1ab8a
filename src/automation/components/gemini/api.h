// The few calls of the Gemini API that the component makes: generateContent, and the File API's
// upload, get and delete. The key goes in a header, never in the URL, which errors quote.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "value/record.h"

namespace velmor::action {

struct GeminiFileData {
  std::string mime_type;
  std::string file_uri;

  static constexpr auto kFields = Fields(Field("mimeType", &GeminiFileData::mime_type).OmitEmpty(),
                                         Field("fileUri", &GeminiFileData::file_uri));
};

struct GeminiPart {
  std::string text;
  std::optional<GeminiFileData> file_data;

  static constexpr auto kFields = Fields(Field("text", &GeminiPart::text).OmitEmpty(),
                                         Field("fileData", &GeminiPart::file_data).OmitEmpty());
};

struct GeminiContent {
  std::string role;  // Empty for a system instruction.
  std::vector<GeminiPart> parts;

  static constexpr auto kFields = Fields(Field("role", &GeminiContent::role).OmitEmpty(),
                                         Field("parts", &GeminiContent::parts));
};

struct GeminiSafetySetting {
  std::string category;
  std::string threshold;

  static constexpr auto kFields = Fields(Field("category", &GeminiSafetySetting::category),
                                         Field("threshold", &GeminiSafetySetting::threshold));
};

struct GeminiGenerationConfig {
  int32_t max_output_tokens = 0;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::vector<std::string> stop_sequences;
  std::string response_mime_type;
  int32_t candidate_count = 1;

  static constexpr auto kFields =
      Fields(Field("candidateCount", &GeminiGenerationConfig::candidate_count),
             Field("stopSequences", &GeminiGenerationConfig::stop_sequences).OmitEmpty(),
             Field("maxOutputTokens", &GeminiGenerationConfig::max_output_tokens).OmitEmpty(),
             Field("temperature", &GeminiGenerationConfig::temperature).OmitEmpty(),
             Field("topP", &GeminiGenerationConfig::top_p).OmitEmpty(),
             Field("responseMimeType", &GeminiGenerationConfig::response_mime_type).OmitEmpty());
};

struct GeminiRequest {
  std::vector<GeminiContent> contents;
  std::optional<GeminiContent> system_instruction;
  std::vector<GeminiSafetySetting> safety_settings;
  GeminiGenerationConfig generation_config;

  static constexpr auto kFields =
      Fields(Field("contents", &GeminiRequest::contents),
             Field("systemInstruction", &GeminiRequest::system_instruction).OmitEmpty(),
             Field("safetySettings", &GeminiRequest::safety_settings).OmitEmpty(),
             Field("generationConfig", &GeminiRequest::generation_config));
};

struct GeminiCandidate {
  std::optional<GeminiContent> content;
  std::string finish_reason;  // The API's name, such as "STOP".

  static constexpr auto kFields = Fields(Field("content", &GeminiCandidate::content),
                                         Field("finishReason", &GeminiCandidate::finish_reason));
};

struct GeminiReply {
  std::vector<GeminiCandidate> candidates;
  int64_t prompt_token_count = 0;
};

struct GeminiFile {
  std::string name;  // "files/" and the service's identifier.
  std::string display_name;
  std::string mime_type;
  std::string uri;
  std::string state;  // The API's name, such as "ACTIVE".

  static constexpr auto kFields =
      Fields(Field("name", &GeminiFile::name), Field("displayName", &GeminiFile::display_name),
             Field("mimeType", &GeminiFile::mime_type), Field("uri", &GeminiFile::uri),
             Field("state", &GeminiFile::state));
};

// The error of a reply whose status was no success, with its status and body.
struct GeminiHttpErrorDetail : ErrorDetail {
  GeminiHttpErrorDetail(int status_code, std::string reply_body)
      : status(status_code), body(std::move(reply_body)) {}
  int status;
  std::string body;
};

// The finish reason as the component reports it: "FinishReasonStop", or "FinishReason(9)" for
// those that it has no name for.
std::string FinishReasonText(std::string_view name);

// Any thread may use one. It takes its proxy from the environment and has no overall time limit:
// each call's context bounds it.
class GeminiClient {
 public:
  explicit GeminiClient(std::string api_key);

  // Asks for one candidate. A candidate that stopped for safety or recitation, or a prompt that
  // was blocked, fails with "blocked: candidate: FinishReasonSafety" or "blocked: prompt: ...".
  Result<GeminiReply> Generate(const Context& context, std::string_view model,
                               const GeminiRequest& request) const;

  Result<GeminiFile> Upload(const Context& context, Reader& content, std::string_view display_name,
                            std::string_view mime_type) const;
  Result<GeminiFile> GetFile(const Context& context, std::string_view name) const;
  Status DeleteFile(const Context& context, std::string_view name) const;

 private:
  Result<std::string> Call(const Context& context, std::string method, std::string path,
                           std::string body, std::string content_type) const;

  std::string api_key_;
};

}  // namespace velmor::action
