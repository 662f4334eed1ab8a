/*
 * Runs one chat completion against the OpenAI API and turns the answer into a payload with status
 * variables. OpenAIChat reads the account, Validate builds the whole ChatRequest from the
 * properties, CheckSendable refuses combinations that the model would not take, and the reply is
 * decoded into ChatAnswer. Whether a model counts as older decides which of two sets of request
 * fields is filled, so that test steers much of Validate. Function calls in the answer, if there
 * are any, replace the texts as the payload. Validation errors carry the kind through Refusal,
 * while errors from sending and decoding go through HandleOpenAIError.
 */
#include <algorithm>
#include <cmath>

#include "automation/components/openai/client.h"
#include "automation/components/openai/kinds.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/text.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor::action {
namespace {

constexpr std::string_view kKind = "OpenAIChat";
constexpr int kQueryLimit = 3;
// The bound holds on both sides, so a bias may run from -100 to 100.
constexpr int64_t kBiasLimit = 100;

// These take "max_tokens" and "functions"; the others "max_completion_tokens" and "tools". The
// list is matched by prefix, "got-5" included as the users' actions have always had it.
constexpr std::string_view kOlderModels[] = {"gpt-4.1-nano", "gpt-4.1", "gpt-4.1-mini",
                                             "gpt-3",        "gpt-2",   "got-5"};
// Models that refuse "reasoning_effort", by exact name.
constexpr std::string_view kWithoutReasoningEffort[] = {"gpt-4o-mini", "gpt-2"};
// Families that take only the default sampling settings.
constexpr std::string_view kReasoningFamilies[] = {"o1", "o3", "o4", "gpt-5"};

// A prefix match also covers dated and suffixed names: "gpt-3.5-turbo" matches "gpt-3" and counts
// as older, while "gpt-4o" matches no entry and gets the newer fields.
bool IsOlderModel(std::string_view model) {
  return std::ranges::any_of(kOlderModels,
                             [&](std::string_view prefix) { return model.starts_with(prefix); });
}

// Serves both ways: it is decoded from the Functions and FunctionCall properties and encoded again
// into the request. Unlike description and strict, parameters is not marked OmitEmpty.
struct FunctionDefinition {
  std::string name;
  std::string description;
  bool strict = false;
  RawJson parameters;

  static constexpr auto kFields =
      Fields(Field("name", &FunctionDefinition::name),
             Field("description", &FunctionDefinition::description).OmitEmpty(),
             Field("strict", &FunctionDefinition::strict).OmitEmpty(),
             Field("parameters", &FunctionDefinition::parameters));
};

struct Tool {
  // Preset, so code that builds a Tool needs to set only the function.
  std::string type = "function";
  FunctionDefinition function;

  static constexpr auto kFields =
      Fields(Field("type", &Tool::type), Field("function", &Tool::function));
};

struct ChatMessage {
  std::string role;
  Value content;  // A text, or a list of parts.
  std::string name;

  static constexpr auto kFields =
      Fields(Field("role", &ChatMessage::role), Field("content", &ChatMessage::content).OmitEmpty(),
             Field("name", &ChatMessage::name).OmitEmpty());
};

struct ResponseFormat {
  std::string type;
  static constexpr auto kFields = Fields(Field("type", &ResponseFormat::type));
};

// The body of the request. Fields marked OmitEmpty stay out of the JSON while unset, which lets
// one struct serve both generations of models: Validate fills max_tokens, functions and
// function_call for the older ones, and max_completion_tokens, tools and tool_choice for the
// others. Filling both sets would send the model fields it does not take.
struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  int64_t max_tokens = 0;
  int64_t max_completion_tokens = 0;
  float temperature = 0;
  float top_p = 0;
  int64_t n = 0;
  bool stream = false;
  std::vector<std::string> stop;
  float presence_penalty = 0;
  float frequency_penalty = 0;
  std::optional<ResponseFormat> response_format;
  std::map<std::string, int64_t> logit_bias;
  std::string user;
  std::vector<FunctionDefinition> functions;
  RawJson function_call;
  std::vector<Tool> tools;
  RawJson tool_choice;
  std::string reasoning_effort;
  std::string verbosity;

  static constexpr auto kFields = Fields(
      Field("model", &ChatRequest::model), Field("messages", &ChatRequest::messages),
      Field("max_tokens", &ChatRequest::max_tokens).OmitEmpty(),
      Field("max_completion_tokens", &ChatRequest::max_completion_tokens).OmitEmpty(),
      Field("temperature", &ChatRequest::temperature).OmitEmpty(),
      Field("top_p", &ChatRequest::top_p).OmitEmpty(), Field("n", &ChatRequest::n).OmitEmpty(),
      Field("stream", &ChatRequest::stream).OmitEmpty(),
      Field("stop", &ChatRequest::stop).OmitEmpty(),
      Field("presence_penalty", &ChatRequest::presence_penalty).OmitEmpty(),
      Field("frequency_penalty", &ChatRequest::frequency_penalty).OmitEmpty(),
      Field("response_format", &ChatRequest::response_format).OmitEmpty(),
      Field("logit_bias", &ChatRequest::logit_bias).OmitEmpty(),
      Field("user", &ChatRequest::user).OmitEmpty(),
      Field("functions", &ChatRequest::functions).OmitEmpty(),
      Field("function_call", &ChatRequest::function_call).OmitEmpty(),
      Field("tools", &ChatRequest::tools).OmitEmpty(),
      Field("tool_choice", &ChatRequest::tool_choice).OmitEmpty(),
      Field("reasoning_effort", &ChatRequest::reasoning_effort).OmitEmpty(),
      Field("verbosity", &ChatRequest::verbosity).OmitEmpty());
};

struct FunctionCall {
  std::string name;
  std::string arguments;
  static constexpr auto kFields =
      Fields(Field("name", &FunctionCall::name), Field("arguments", &FunctionCall::arguments));
};

struct ToolCall {
  std::string type;
  FunctionCall function;
  static constexpr auto kFields =
      Fields(Field("type", &ToolCall::type), Field("function", &ToolCall::function));
};

// An answer may bring a call in function_call, in tool_calls or in neither. The first is the
// counterpart of "functions" in the request, the second of "tools"; OpenAIChat reads both,
// whichever was asked for.
struct AnswerMessage {
  std::string role;
  std::string content;
  std::string name;
  std::optional<FunctionCall> function_call;
  std::vector<ToolCall> tool_calls;
  static constexpr auto kFields = Fields(
      Field("role", &AnswerMessage::role), Field("content", &AnswerMessage::content),
      Field("name", &AnswerMessage::name), Field("function_call", &AnswerMessage::function_call),
      Field("tool_calls", &AnswerMessage::tool_calls));
};

struct Choice {
  AnswerMessage message;
  std::string finish_reason;
  static constexpr auto kFields =
      Fields(Field("message", &Choice::message), Field("finish_reason", &Choice::finish_reason));
};

struct Usage {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t total_tokens = 0;
  static constexpr auto kFields = Fields(Field("prompt_tokens", &Usage::prompt_tokens),
                                         Field("completion_tokens", &Usage::completion_tokens),
                                         Field("total_tokens", &Usage::total_tokens));
};

// Holds only the parts of the reply that OpenAIChat passes on.
struct ChatAnswer {
  std::string id;
  int64_t created = 0;
  std::vector<Choice> choices;
  Usage usage;
  static constexpr auto kFields =
      Fields(Field("id", &ChatAnswer::id), Field("created", &ChatAnswer::created),
             Field("choices", &ChatAnswer::choices), Field("usage", &ChatAnswer::usage));
};

// A refusal of the validation step, which names the kind on its own.
Error Refusal(Error error) { return ComponentError(kKind, error); }

// The failure of `result`, if any, as a refusal that reads "<what>: <cause>".
template <typename T>
Result<T> Refused(Result<T> result, std::string_view what) {
  // The text is passed as an argument and not as the format itself, so braces in it would be
  // printed and not read as placeholders.
  if (!result) return Refusal(result.error().Wrap("{}", what));
  return result;
}

// Formats the text first and then goes through the overload above, so the kind is added in one
// place. Literal braces in the text must be doubled, as in the LogitBias message.
template <typename... Args>
Error Refusal(fmt::format_string<Args...> text, Args&&... args) {
  return Refusal(Errorf(text, std::forward<Args>(args)...));
}

// A setup message, or none when its text is blank.
void AddMessage(std::vector<ChatMessage>& messages, std::string role, std::string name,
                std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  // Skipping blank texts keeps empty setup messages out of the conversation. The text that is kept
  // has lost its outer blanks.
  if (trimmed.empty()) return;
  messages.push_back(
      {.role = std::move(role), .content = std::string(trimmed), .name = std::move(name)});
}

// A number property of the range given, as a 32-bit float for the request.
Result<float> ReadRange(const Properties& properties, std::string_view key, double fallback,
                        double min, double max, std::string_view refusal_format) {
  // The fallback passes through the same check as a given number, so it must lie within the range
  // too.
  const double number = properties.GetFloatDefault(key, fallback);
  // The negated form also refuses NaN, for which both comparisons are false.
  if (!(number >= min && number <= max)) {
    // The format is known only at run time, so the compiler cannot check it: it needs a
    // placeholder for the key and then one for the number. A Temperature of 2.5 reads "Temperature
    // must be between [0,2] inclusive, but received 2.500000".
    return Refusal(Error(fmt::vformat(refusal_format, fmt::make_format_args(key, number))));
  }
  return static_cast<float>(number);
}

Result<std::map<std::string, int64_t>> ReadLogitBias(const Properties& properties) {
  std::map<std::string, int64_t> biases;
  const Object* given = properties.GetJsonObject("LogitBias");
  // Without a usable LogitBias object the map stays empty, and the request then goes without the
  // field.
  if (given == nullptr) return biases;
  for (const auto& [token, bias] : *given) {
    // JSON gives every number as a double: a whole one is taken as the integer it is.
    std::optional<int64_t> whole;
    // Both number types end up in `whole`: 5 and 5.0 give 5, while 2.5 leaves it empty and is
    // refused. The bound of 1e15 keeps the cast within int64_t and shuts out infinity, which
    // equals its own truncation.
    if (const int64_t* number = bias.IfInt()) whole = *number;
    if (const double* number = bias.IfDouble();
        number != nullptr && std::trunc(*number) == *number && std::abs(*number) < 1e15) {
      whole = static_cast<int64_t>(*number);
    }
    if (!whole) {
      return Refusal(
          "LogitBias must be a map of {{[string]: int}}, other value types are not permitted");
    }
    // Both ends are allowed: 100 passes and 101 is refused. One bad entry refuses the whole map.
    if (*whole < -kBiasLimit || *whole > kBiasLimit) {
      return Refusal("LogitBias values must be between [100, -100] inclusive, but got {}", *whole);
    }
    biases[token] = *whole;
  }
  return biases;
}

// The "image_url" of Vision mode, by the content type. Always named a JPEG, whatever it is.
Result<std::string> ImageUrl(Helper& helper, const std::string& content_type, const Value& data) {
  const auto wrong_format = [&] {
    return Refusal(
        "ContentData was specified to be {}, but supplied data was not in the correct format",
        content_type);
  };
  constexpr std::string_view kJpegData = "data:image/jpeg;base64,";
  // These two are passed on as they stand, without a check that the text is a URL.
  if (content_type == "URL" || content_type == "Text") {
    if (!data.IsText()) return wrong_format();
    return *data.IfText();
  }
  if (content_type == "RawBytes") {
    if (!data.IsBytes()) return wrong_format();
    return fmt::format("{}{}", kJpegData, EncodeBase64(*data.IfBytes()));
  }
  if (content_type == "Base64Bytes") {
    if (!data.IsText()) return wrong_format();
    // Decoding is only a test here. The result is thrown away and the given text goes into the
    // URL, which saves encoding it again.
    if (!DecodeBase64(*data.IfText())) {
      return Refusal("ContentData was specified to be {}, but supplied data was not valid Base64",
                     content_type);
    }
    return fmt::format("{}{}", kJpegData, *data.IfText());
  }
  // What is left is VelmorFile, as Validate lets only five content types through. The data is then
  // the path of a file, which is read whole into memory and encoded. A new content type needs a
  // branch above this line, or its data would be taken for a path.
  if (!data.IsText()) return wrong_format();
  File file = TRY(Refused(File::Open(helper.DataCanonicalPath(*data.IfText())), "failed to open"));
  const std::string bytes = TRY(Refused(ReadAll(file), "Failed to open file"));
  return fmt::format("{}{}", kJpegData, EncodeBase64(bytes));
}

// With an empty text the part has its type but no "text" entry.
Value TextPart(std::string text) {
  Object part{{"type", "text"}};
  if (!text.empty()) part.emplace("text", std::move(text));
  return part;
}

Value ImagePart(std::string url) {
  return Object{{"type", "image_url"}, {"image_url", Object{{"url", std::move(url)}}}};
}

// The tool choice or, for the older models, the function call, as JSON.
Result<RawJson> ReadFunctionCall(const std::string& given, bool older) {
  // The two generations take different shapes. For "get_weather" an older model gets
  // {"name":"get_weather"}; the others need a full function definition, which is sent as
  // {"type":"function","function":{...}}.
  if (older) {
    // The API takes "none", "auto" or an object that names the function.
    if (given.empty() || given == "auto" || given == "none") {
      // Encoding puts the quotes around the word, since RawJson has to hold valid JSON: auto
      // becomes "auto". An empty choice counts as auto.
      return RawJson{TRY(json::Encode(given.empty() ? std::string("auto") : given))};
    }
    // Only an object is sent as written. Text that fails to parse, or parses to something else, is
    // taken as the name of a function.
    if (const Result<Value> parsed = json::Parse(given); parsed && parsed->IsObject()) {
      return RawJson{given};
    }
    return RawJson{TRY(json::Encode(Object{{"name", given}}))};
  }
  if (given == "auto" || given == "required") return RawJson{TRY(json::Encode(given))};
  // Decoding the text and encoding it again keeps only the fields that FunctionDefinition knows.
  Result<FunctionDefinition> definition = json::Decode<FunctionDefinition>(given);
  if (!definition) {
    return Refusal(definition.error().Wrap("failed while parsing supplied Tool Choice definition"));
  }
  return RawJson{TRY(json::Encode(Tool{.function = std::move(*definition)}))};
}

// Reads and checks the properties in a fixed order, so with several mistakes the first one in that
// order is reported. The setup messages are added at the start, but the user's own message is held
// back until the mode has settled its content.
Result<ChatRequest> Validate(Helper& helper, const OpenAIAccount& account) {
  const Properties& properties = helper.GetProperties();
  ChatRequest request;
  request.user = account.user_id;
  request.model =
      TRY(Refused(properties.GetStringRequired("Model"), "failed while retrieving Model"));
  const bool older = IsOlderModel(request.model);

  // The three optional messages give the model its instructions and one sample exchange. Their
  // order here is their order in the conversation.
  AddMessage(request.messages, "system", "SetupInstructions",
             properties.GetStringDefault("SystemMessage"));
  AddMessage(request.messages, "user", "UserMessageSample",
             properties.GetStringDefault("UserMessageSample"));
  AddMessage(request.messages, "assistant", "AssistantMessageSample",
             properties.GetStringDefault("AssistantMessageSample"));
  const std::string user_text = std::string(TrimSpace(TRY(Refused(
      properties.GetStringRequired("UserMessage"), "failed while retrieving User Message"))));
  // A message of blanks goes without content, which the codec leaves out only when it is null.
  ChatMessage user_message{.role = "user",
                           .content = user_text.empty() ? Value() : Value(user_text),
                           .name = "ActualUserMessage"};

  // Exactly one of the two limits is set, by the generation of the model; the other stays 0 and is
  // left out of the JSON.
  const int64_t max_tokens = properties.GetIntDefault("MaxTokens", 1000);
  if (max_tokens < 1) return Refusal("MaxTokens must be >= 1");
  (older ? request.max_tokens : request.max_completion_tokens) = max_tokens;
  request.temperature = TRY(ReadRange(properties, "Temperature", 1, 0, 2,
                                      "{} must be between [0,2] inclusive, but received {:f}"));
  request.top_p = TRY(ReadRange(properties, "TopP", 1, 0, 1,
                                "{} must be between [0,1] inclusive, but received {:f}"));
  request.n = properties.GetIntDefault("n", 1);
  if (request.n < 1) return Refusal("n must be >= 1, but received {}", request.n);
  request.stream = properties.GetBoolDefault("Stream", false);
  // One entry that is not text refuses the request; nothing is converted to text on the way.
  for (const Value& token : ConvertToArray(properties.Get("Stop"))) {
    if (!token.IsText()) {
      return Refusal("error during Stop parsing. Cannot convert {} into string for stop token",
                     token);
    }
    request.stop.push_back(*token.IfText());
  }
  request.presence_penalty =
      TRY(ReadRange(properties, "PresencePenalty", 0, -2, 2,
                    "{} must be between [2.0, -2.0] inclusive, but receved {:f}"));
  request.frequency_penalty =
      TRY(ReadRange(properties, "FrequencyPenalty", 0, -2, 2,
                    "{} must be between [2,0, -2.0] inclusive, but received {:f}"));
  request.logit_bias = TRY(ReadLogitBias(properties));

  const std::string mode =
      TRY(Refused(properties.GetStringRequired("MultiModalComponentType", In({"Chat", "Vision"})),
                  "MultiModalComponentType was invalid"));
  if (mode == "Chat") {
    // Any value other than "json_object" falls back to "text" without an error. The format is set
    // in Chat mode only, so a Vision request carries none.
    const std::string format = properties.GetStringDefault("ResponseFormat", "text");
    request.response_format =
        ResponseFormat{.type = format == "json_object" ? format : std::string("text")};
    const std::string functions = properties.GetStringDefault("Functions");
    // Without functions, FunctionCall is not read at all, so a bad value there goes unnoticed.
    if (!functions.empty()) {
      Result<std::vector<FunctionDefinition>> definitions =
          json::Decode<std::vector<FunctionDefinition>>(functions);
      if (!definitions) {
        return Refusal(
            definitions.error().Wrap("failed while parsing supplied Function Defintions"));
      }
      // An absent property and an empty one differ here: an empty FunctionCall still counts as
      // given, and ReadFunctionCall makes "auto" of it for an older model.
      const std::optional<std::string> call = properties.GetString("FunctionCall");
      if (older) {
        // Sent only together with a function call.
        if (call) {
          request.functions = std::move(*definitions);
          request.function_call = TRY(ReadFunctionCall(*call, /*older=*/true));
        }
      } else {
        // Unlike the older models, these get their functions even when no FunctionCall is given.
        for (FunctionDefinition& definition : *definitions) {
          request.tools.push_back({.function = std::move(definition)});
        }
        // Checked even when there is no tool to send it with.
        if (call) {
          RawJson choice = TRY(ReadFunctionCall(*call, /*older=*/false));
          // The list can be empty, as when Functions is "[]", and a choice without tools is then
          // held back.
          if (!request.tools.empty()) request.tool_choice = std::move(choice);
        }
      }
    }
  } else {
    // Reached for Vision only, because the mode was limited to two values above.
    const std::string content_type = TRY(
        Refused(properties.GetStringRequired(
                    "ContentType", In({"URL", "Text", "RawBytes", "Base64Bytes", "VelmorFile"})),
                "ContentType was invalid. If MultiModalComponentType is not Chat, then "
                "ContentType must be a known value"));
    const Value& data = properties.Get("ContentData");
    List parts{TextPart(user_text)};
    // The text always comes first and the image second. Only the content type "Text" may go
    // without data, and the message then has the text part alone.
    if (!data.IsNull()) {
      parts.push_back(ImagePart(TRY(ImageUrl(helper, content_type, data))));
    } else if (content_type != "Text") {
      return Refusal(
          "ContentData not found. If MultiModalComponentType is not Chat, then ContentData must "
          "be supplied");
    }
    // Replaces the plain text set earlier, which is already in the list as its first part.
    user_message.content = std::move(parts);
  }

  // For the older models both settings stay empty and are left out of the JSON.
  if (!older) {
    request.verbosity = properties.GetStringDefault("Verbosity", "medium");
    // Unknown values are mended and not refused: "verbose" becomes "medium". The reasoning effort
    // below is treated the same way.
    if (request.verbosity != "low" && request.verbosity != "high") request.verbosity = "medium";
    request.reasoning_effort = properties.GetStringDefault("ReasoningEffort", "medium");
    constexpr std::string_view kEfforts[] = {"none", "low", "medium", "high", "xhigh"};
    if (std::ranges::find(kEfforts, request.reasoning_effort) == std::end(kEfforts)) {
      request.reasoning_effort = "medium";
    }
    // The names are compared whole, so "gpt-5.1" with "none" passes. The test comes after the
    // fallback above, when the effort is known to be one of the five values.
    if (request.reasoning_effort == "none" &&
        (request.model == "gpt-5" || request.model == "gpt-5-mini")) {
      // Worded once, by the outer wrapper alone.
      return Error(
          "cannot use 'ReasoningEffort: none' on the older GPT models. Use 'low' instead. ");
    }
    if (std::ranges::find(kWithoutReasoningEffort, request.model) !=
        std::end(kWithoutReasoningEffort)) {
      // Clearing the default is what keeps the field out of the request, as OmitEmpty drops an
      // empty text.
      request.reasoning_effort.clear();
    }
  }
  // Must come last, after the samples, so that the model answers this message.
  request.messages.push_back(std::move(user_message));
  return request;
}

// What the client refuses before sending, as the service would refuse it after.
Status CheckSendable(const ChatRequest& request) {
  // The answer is decoded further on as a single JSON document, which a stream of events is not.
  if (request.stream) {
    return Error("streamed answers are not taken here: set Stream to false");
  }
  const bool reasoning = std::ranges::any_of(kReasoningFamilies, [&](std::string_view family) {
    return request.model.starts_with(family);
  });
  // The limits below concern the reasoning families alone, matched by prefix: "o3-mini" is held to
  // them, "gpt-4o" is not.
  if (!reasoning) return {};
  // Zero passes along with 1, as both fields are marked OmitEmpty. Exact comparison works because
  // 0 and 1 have exact values as floats.
  const auto is_default = [](float number) { return number == 0 || number == 1; };
  if (!is_default(request.temperature) || !is_default(request.top_p)) {
    return Errorf("the model {} takes a temperature and top_p of 1 only", request.model);
  }
  if (request.n > 1) return Errorf("the model {} gives one choice only", request.model);
  if (request.presence_penalty > 0 || request.frequency_penalty > 0) {
    return Errorf("the model {} takes no presence or frequency penalty", request.model);
  }
  return {};
}

// Its failures are reported as they stand, without the kind in front.
Result<Value> FunctionResponse(const FunctionCall& call) {
  // The API gives the arguments as a text that holds JSON, so they need a parse of their own. An
  // answer cut off by the token limit can end in the middle of that text, hence the advice in the
  // message.
  Result<Value> arguments = json::Parse(call.arguments);
  if (!arguments || !arguments->IsObject()) {
    // The parse error exists only when parsing failed; a valid list or number needs a cause of its
    // own.
    const Error cause = arguments ? Error("the arguments are no JSON object") : arguments.error();
    return Verbatim(cause
                        .Wrap("failed to produce a valid function call, couldn't deserialize the "
                              "returned OpenAI function arguments. Consider setting a higher Max "
                              "Token count")
                        .Wrap("failed to unmarshall OpenAI function response"));
  }
  // Arguments of {"city":"Oslo"} for get_weather become
  // {"Name":"get_weather","Arguments":{"city":"Oslo"}}, with the inner part as an object and no
  // longer a text.
  return Value(Object{{"Name", call.name}, {"Arguments", std::move(*arguments)}});
}

// One value for one choice, else the list.
Value OneOrList(List values, size_t choices) {
  // Both counts must be 1. One choice with two tool calls gives a list of two, and two choices
  // with one call between them give a list of one, so a bare value always stands for a single
  // choice.
  if (choices == 1 && values.size() == 1) return std::move(values.front());
  return values;
}

}  // namespace

Outcome OpenAIChat(Helper& helper, Payload&) {
  const auto invalid = [](const Error& error) {
    return error.Wrap("failed to validate OpenAI Chat component");
  };
  Result<OpenAIAccount> account = ReadOpenAIAccount(helper.GetProperties());
  // The account's error gets the kind here, whereas Validate adds it to its own refusals.
  if (!account) return invalid(Refusal(account.error()));
  Result<ChatRequest> request = Validate(helper, *account);
  if (!request) return invalid(request.error());

  const OpenAIClient client(*account);
  // Gathers the check, the encoding and the request in one result, so that a failure of any of
  // them is handled in the same place. The return type is spelled out because TRY returns errors
  // from inside the lambda.
  const auto send = [&]() -> Result<std::string> {
    TRY(CheckSendable(*request));
    return client.PostJson(helper.GetContext(), "/chat/completions", TRY(json::Encode(*request)));
  };
  Result<std::string> body = send();
  if (!body) return HandleOpenAIError(kKind, body.error());
  Result<ChatAnswer> decoded = json::Decode<ChatAnswer>(*body);
  if (!decoded) return HandleOpenAIError(kKind, decoded.error());
  const ChatAnswer& answer = *decoded;

  // Texts, reasons, names and roles gain one entry per choice and so share their indexes.
  // Functions do not: a choice may add none or several.
  List texts, functions, reasons, names, roles;
  for (const Choice& choice : answer.choices) {
    texts.emplace_back(choice.message.content);
    reasons.emplace_back(choice.finish_reason);
    names.emplace_back(choice.message.name);
    roles.emplace_back(choice.message.role);
    if (choice.message.function_call) {
      // One call with unreadable arguments ends the action with that error, even if other choices
      // were fine.
      functions.push_back(TRY(FunctionResponse(*choice.message.function_call)));
    }
    for (const ToolCall& call : choice.message.tool_calls) {
      // Calls of other types are passed over and are not counted in FunctionCount.
      if (call.type == "function") functions.push_back(TRY(FunctionResponse(call.function)));
    }
  }
  const size_t count = answer.choices.size();
  // Taken before the list is moved into the payload, since HasFunctions and FunctionCount need it
  // afterwards.
  const size_t function_count = functions.size();
  // A single function result is enough to make the functions the payload, and the texts are then
  // not given out.
  Payload output = NewPayload(function_count > 0 ? OneOrList(std::move(functions), count)
                                                 : OneOrList(texts, count));
  Properties& variables = output.variables;
  variables.Set("Status", "OK");
  variables.Set("StatusCode", 200);
  variables.Set("RemainingQueryLimit", kQueryLimit);
  variables.Set("PromptTokens", answer.usage.prompt_tokens);
  variables.Set("CompletionTokens", answer.usage.completion_tokens);
  variables.Set("TotalTokens", answer.usage.total_tokens);
  // The service gives the time in Unix seconds; it is handed out as local time.
  variables.Set("CreatedAt", Time::FromUnix(answer.created).Local());
  variables.Set("CompletionID", answer.id);
  variables.Set("ChoicesCount", static_cast<int64_t>(count));
  variables.Set("HasFunctions", function_count > 0);
  variables.Set("FunctionCount", static_cast<int64_t>(function_count));
  // These follow the shape of the payload for texts: a bare value for one choice, a list
  // otherwise, including an empty list when the answer has no choices.
  variables.Set("FinshReasons", OneOrList(std::move(reasons), count));
  variables.Set("MessageNames", OneOrList(std::move(names), count));
  variables.Set("MessageRoles", OneOrList(std::move(roles), count));
  return output;
}

}  // namespace velmor::action
