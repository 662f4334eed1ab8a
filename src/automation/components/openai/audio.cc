/*
 * Turns an audio file into text through the OpenAI transcription or translation endpoint.
 * OpenAIAudio reads the account, has Validate check the properties into an AudioRequest, and
 * passes that to Send, which builds the form and unpacks the reply. The incoming payload is not
 * used: the file and the options come from properties alone. Failures before sending are wrapped
 * as validation errors, while those from Send go through HandleOpenAIError.
 */
#include "automation/components/openai/client.h"
#include "automation/components/openai/kinds.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor::action {
namespace {

constexpr std::string_view kKind = "OpenAIAudio";
constexpr int kQueryLimit = 3;

struct AudioRequest {
  std::string operation;
  std::string model;
  std::string file;  // Resolved.
  std::string prompt;
  std::string response_format;
  float temperature = 0;
  std::string language;
};

struct Transcript {
  std::string text;
  static constexpr auto kFields = Fields(Field("text", &Transcript::text));
};

Result<AudioRequest> Validate(Helper& helper) {
  const Properties& properties = helper.GetProperties();
  AudioRequest audio;
  audio.operation = TRY(properties.GetStringRequired("Operation", In({"Transcribe", "Translate"})),
                        "failed while retrieving Operation");
  const std::string file =
      TRY(properties.GetStringRequired("File"), "failed while retrieving Audio File name");
  // An empty canonical path is taken to mean that no such file was found. The message quotes the
  // path as the user wrote it, since the resolved one is empty.
  audio.file = helper.DataCanonicalPath(file);
  if (audio.file.empty()) {
    return Errorf("failed while retrieving Audio upload body: no valid audio found at path {}",
                  file);
  }
  audio.model = TRY(properties.GetStringRequired("Model"), "failed while retrieving Model");
  audio.prompt = properties.GetStringDefault("Prompt");
  audio.response_format = TRY(properties.GetStringRequired("ResponseFormat"),
                              "failed while retrieving Response Format");
  const double temperature = properties.GetFloatDefault("Temperature", 0);
  // Written as a negated range test so that NaN is refused as well; NaN would slip through a test
  // for "less than 0 or greater than 1".
  if (!(temperature >= 0 && temperature <= 1)) {
    return Errorf("failed while retrieving Temperature: Must be [0, +1.0] inclusive, but got {:f}",
                  temperature);
  }
  audio.temperature = static_cast<float>(temperature);
  audio.language = properties.GetStringDefault("Language");
  return audio;
}

Result<std::string> Send(const Context& context, const OpenAIClient& client,
                         const AudioRequest& audio) {
  // The file stays on disk until it is sent, and goes under the path it was resolved to.
  http::FormBody form;
  TRY(form.AddFile("file", {.path = audio.file,
                            .file_name = audio.file,
                            .content_type = "application/octet-stream"}),
      "failed to open");
  TRY(form.AddField("model", audio.model));
  if (!audio.prompt.empty()) TRY(form.AddField("prompt", audio.prompt));
  TRY(form.AddField("response_format", audio.response_format));
  // Zero is left to the service's default. Other values go out with two decimals: 0.256 is sent as
  // "0.26".
  if (audio.temperature != 0) {
    TRY(form.AddField("temperature", fmt::format("{:.2f}", audio.temperature)));
  }
  const bool transcribe = audio.operation == "Transcribe";
  // The language goes out only when transcribing; for Translate it is dropped without an error.
  if (transcribe && !audio.language.empty()) TRY(form.AddField("language", audio.language));
  const std::string answer = TRY(
      client.PostForm(context, transcribe ? "/audio/transcriptions" : "/audio/translations", form));
  // The two JSON formats are reduced to their "text" field, so the other details of verbose_json
  // are not passed on. A reply in another format, such as "srt", is returned as received.
  if (audio.response_format != "json" && audio.response_format != "verbose_json") return answer;
  return TRY(json::Decode<Transcript>(answer)).text;
}

}  // namespace

Outcome OpenAIAudio(Helper& helper, Payload&) {
  const auto invalid = [](const Error& error) {
    return ComponentError(kKind, error.Wrap("failed to validate OpenAI Audio component"));
  };
  Result<OpenAIAccount> account = ReadOpenAIAccount(helper.GetProperties());
  if (!account) return invalid(account.error());
  Result<AudioRequest> validated = Validate(helper);
  if (!validated) return invalid(validated.error());
  const AudioRequest& audio = *validated;

  Result<std::string> text = Send(helper.GetContext(), OpenAIClient(*account), audio);
  if (!text) return HandleOpenAIError(kKind, text.error());
  Payload output = NewPayload(*text);
  output.variables.Set("Status", "OK");
  output.variables.Set("StatusCode", 200);
  output.variables.Set("RemainingQueryLimit", kQueryLimit);
  // Counts the bytes of the text that is returned, after any JSON around it has been removed, so
  // it can be larger than the number of characters.
  output.variables.Set("LengthInBytes", static_cast<int64_t>(text->size()));
  output.variables.Set("Operation", audio.operation);
  return output;
}

}  // namespace velmor::action
