#include "automation/engine/contract/command.h"

#include "base/charset/charset.h"
#include "base/environment.h"
#include "base/process.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

Result<std::string> EncodeInput(const Value& input) {
  if (const std::string* bytes = input.IfBytes()) return *bytes;
  return TRY(charset::Encode(val::String(input), kConsoleEncoding), "failed to encode string");
}

}  // namespace

Result<int> Exec(const Context& context, const ShellCommand& command) {
  const std::string shell = GetEnvironment("SHELL");
  const Command process{.arguments = {shell.empty() ? "/bin/sh" : shell, "-c", command.line},
                        .folder = command.folder,
                        .combine_outputs = command.combine};
  StringReader input(TRY(EncodeInput(command.input)));
  const ProcessStreams streams{.input = command.input.IsNull() ? nullptr : &input,
                               .output = command.output,
                               .errors = command.combine ? nullptr : command.errors};

  const ExitStatus exit = TRY(RunProcess(context, process, streams));
  if (!command.continue_on_error) TRY(exit.Check());
  return exit.code;
}

}  // namespace velmor::action
