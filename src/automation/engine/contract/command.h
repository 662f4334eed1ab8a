// Runs the shell command lines of actions, for the function Exec and the component of that name.

#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/io.h"
#include "value/value.h"

namespace velmor::action {

// The encoding of commands' input and output.
inline constexpr std::string_view kConsoleEncoding = "utf-8";

struct ShellCommand {
  std::string line;
  std::string folder;
  Value input;  // Bytes as they are, anything else as text; null for none.
  // What is left null is discarded. The two are written from different threads.
  Writer* output = nullptr;
  Writer* errors = nullptr;
  bool combine = false;                // The error output goes to `output` too.
  Duration timeout = Duration::max();  // Then it is killed, which counts as an end by a signal.
  // An exit status other than 0, or an end by a signal, is not a failure.
  bool continue_on_error = false;
};

// Runs the line in $SHELL, and gives its exit status, which is -1 after a signal. When the context
// ends first, the command is killed with everything that it has started.
Result<int> Exec(const Context& context, const ShellCommand& command);

}  // namespace velmor::action
