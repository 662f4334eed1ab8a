#include "automation/components/files/files.h"
#include "automation/engine/contract/command.h"
#include "base/charset/charset.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmor::action {
namespace {

constexpr int64_t kDefaultTimeoutMilliseconds = 60'000;

// The lines of a command's console, made fit for the log, and cut off where it proves to be binary.
std::vector<std::string> ConsoleLines(std::string_view text) {
  constexpr size_t kFewestCharactersToJudge = 32;
  std::vector<std::string> lines;
  std::string line;
  size_t seen = 0;
  size_t unprintable = 0;

  while (!text.empty()) {
    if (ConsumePrefix(text, "\r\n") || ConsumePrefix(text, "\r") || ConsumePrefix(text, "\n")) {
      lines.push_back(std::exchange(line, {}));
      continue;
    }
    const utf8::Character character = utf8::DecodeFirst(text);
    text.remove_prefix(character.size);
    const bool printable = utf8::IsPrintable(character.code);
    utf8::Append(line, printable ? character.code : U'.');

    ++seen;
    if (!printable) ++unprintable;
    if (seen >= kFewestCharactersToJudge && unprintable > seen / 4) {
      line += "(binary cancelled)";
      break;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

Result<Value> ConsoleValue(std::string bytes, bool as_bytes) {
  if (as_bytes) return Blob{std::move(bytes)};
  return TRY(charset::Decode(bytes, kConsoleEncoding), "failed to decode bytes");
}

}  // namespace

Outcome ExecCommand(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string line = TRY(properties.GetStringRequired("Command"));
  const std::string streams =
      TRY(properties.GetStringRequired("Output", InIgnoreCase({"stdout", "combine"})));
  const bool combine = !EqualsIgnoreCase(streams, "stdout");
  const bool as_bytes = EqualsIgnoreCase(properties.GetStringDefault("OutputType"), "binary");

  StringWriter output;
  StringWriter errors;
  const Result<int> exit_code =
      Exec(helper.GetContext(),
           {.line = line,
            .folder = helper.DataRoot(),
            .input = input.GetPayload(),
            .output = &output,
            .errors = &errors,
            .combine = combine,
            .timeout = properties.GetDurationDefault("Timeout", kDefaultTimeoutMilliseconds, 1ms,
                                                     Minimum(1)),
            .continue_on_error = properties.GetBoolDefault("ContinueOnError", false)});
  if (!exit_code) {
    if (const auto console =
            charset::Decode((combine ? output : errors).Text(), kConsoleEncoding)) {
      helper.Log().PrintLines(log::Level::kError, ConsoleLines(*console));
    }
    return exit_code.error().Wrap("failed to run");
  }

  Payload result = NewPayload(TRY(ConsoleValue(output.Take(), as_bytes)));
  result.variables.Set("Stderr", TRY(ConsoleValue(errors.Take(), as_bytes)));
  result.variables.Set("ExitCode", *exit_code);
  return result;
}

}  // namespace velmor::action
