// Programs of the hub's host. Every one that the service starts goes through here: host programs
// inside the namespaces of the host's first process, the container engine and the network manager
// directly, and the scripts of the program folder by their full path. There is no shell, and input
// of a request reaches a program only as an argument or on its standard input.
//
// Below a moved root nothing may touch the real host: programs are then looked for only in the PATH
// folders that lie below the root, and scripts run only when BINDIR names a folder below it.
// Anything else fails with kErrNotStarted.
//
//   TRY(RunHostCommand(context, OnHost({"systemctl", "restart", "cron"})));

#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/process.h"
#include "base/result.h"

namespace velmor::admin {

struct HostCommand {
  // The program, looked for in PATH unless it holds a "/", and then its arguments.
  std::vector<std::string> arguments;
  // Whether the program is a script of the program folder, named without its folder.
  bool program_script = false;
  // The working folder; empty for the service's.
  std::string folder;
  // What the program reads on its standard input; passwords go only here.
  std::string input;
  // Told the child's identifier as soon as it has started.
  std::function<void(pid_t)> started;
  // Handed each line of the output, without its line end, as it comes.
  std::function<void(std::string_view line)> on_line;
  // The same for the error output, on another thread than `on_line`, while both are read at once.
  // Unused when the outputs are combined.
  std::function<void(std::string_view line)> on_error_line;
};

// Which of the host's namespaces a host program enters.
enum class HostNamespaces { kMount, kAll };

// `program_and_arguments` run on the host: "nsenter" "-t" "1" "-m" (or "-a") and the program.
HostCommand OnHost(std::vector<std::string> program_and_arguments,
                   HostNamespaces namespaces = HostNamespaces::kMount);

// A program run as it is, such as the container engine's "docker" or "nmcli".
HostCommand Direct(std::vector<std::string> program_and_arguments);

// The script `name` of the program folder (BINDIR, or the folder of this program) with its
// arguments.
HostCommand ProgramScript(std::string_view name, std::vector<std::string> arguments = {});

// The file that `command` would start. Fails with kErrNotStarted, always so for a file outside a
// moved root.
Result<std::string> ResolveHostProgram(const HostCommand& command);

// The end of a command's run. `status` is a success for the exit code 0; otherwise it is the
// failure to start, "exit status N" with the ExitStatus as its detail (its code -1 for a signal),
// or that of the context. The output is kept whichever it is.
struct HostCommandResult {
  Status status;
  std::string output;
  std::string errors;  // The error output, kept by HostCommandOutputs() alone.
};

// Runs a command to its end, without a time limit but the context's. The output is thrown away.
Status RunHostCommand(const Context& context, const HostCommand& command);

// As RunHostCommand(), keeping the output.
HostCommandResult HostCommandOutput(const Context& context, const HostCommand& command);

// As HostCommandOutput(), with the error output mixed into the output in the order written.
HostCommandResult HostCommandCombinedOutput(const Context& context, const HostCommand& command);

// As HostCommandOutput(), keeping the error output apart in `errors`.
HostCommandResult HostCommandOutputs(const Context& context, const HostCommand& command);

// Whether every command is written to the service log as it starts, with its argument vector, and
// again with how it ended: the run mode "debug" does so. Neither what a command reads (where
// passwords go) nor its output is logged here; callers log output where it helps. Thread-safe.
void LogHostCommands(bool on);

}  // namespace velmor::admin
