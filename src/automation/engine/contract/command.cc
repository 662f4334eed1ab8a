#include "automation/engine/contract/command.h"

#include <csignal>

#include "base/charset/charset.h"
#include "base/environment.h"
#include "base/process.h"
#include "base/utf8.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

// The bytes that the command reads: bytes as they are, and a text in the console encoding. A
// payload of many megabytes is read where it lies, as bytes and as a text that the encoding leaves
// as it is; only another is made anew, into `made`.
Result<std::string_view> InputBytes(const Value& input, std::string& made) {
  if (const std::string* bytes = input.IfBytes()) return *bytes;
  const std::string* text = input.IfText();
  if (text != nullptr && charset::IsNativeEncoding(kConsoleEncoding) && utf8::IsValid(*text)) {
    return *text;
  }
  if (text == nullptr) {
    made = TRY(val::CheckedString(input), "failed to encode string");
    text = &made;
  }
  made = TRY(charset::Encode(*text, kConsoleEncoding), "failed to encode string");
  return made;
}

// The shell may have ended by itself, while what it left in the background held its outputs open.
ExitStatus ExitAtDeadline(const Error& deadline) {
  if (const auto* known = deadline.As<ExitStatus>()) return *known;

  ExitStatus exit;
  exit.code = -1;
  exit.signal = SIGKILL;
  return exit;
}

}  // namespace

Result<int> Exec(const Context& context, const ShellCommand& command) {
  const std::string shell = GetEnvironment("SHELL");
  const Command process{.arguments = {shell.empty() ? "/bin/sh" : shell, "-c", command.line},
                        .folder = command.folder,
                        .combine_outputs = command.combine};
  std::string made;
  ViewReader input(TRY(InputBytes(command.input, made)));
  const ProcessStreams streams{.input = command.input.IsNull() ? nullptr : &input,
                               .output = command.output,
                               .errors = command.combine ? nullptr : command.errors};

  Result<ExitStatus> ended = RunProcess(context.WithTimeout(command.timeout), process, streams);
  if (ended.Is(kErrDeadlineExceeded) && !context.Done()) ended = ExitAtDeadline(ended.error());
  const ExitStatus exit = TRY(std::move(ended));
  if (!command.continue_on_error) TRY(exit.Check());
  return exit.code;
}

}  // namespace velmor::action
