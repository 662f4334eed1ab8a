#include "services/admin/host/host_command.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>

#include "base/environment.h"
#include "base/file.h"
#include "base/io.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/installation/paths.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {
namespace {

std::atomic<bool> log_commands = false;

// Where the hub keeps its own scripts; the empty text when there is none to trust.
std::string ScriptFolder() {
  if (!installation::IsRootMoved()) return BinDir();
  const std::string named = GetEnvironment("BINDIR");
  // The program's own folder is the real host's, so only a BINDIR below the root will do.
  if (named.empty()) return {};
  const std::string folder = CleanPath(AbsolutePath(named).value_or(named));
  return IsWithin(installation::Path(""), folder) ? folder : std::string();
}

bool IsExecutableFile(const std::string& path) {
  return FileExists(path) && ::access(path.c_str(), X_OK) == 0;
}

// The program in those PATH folders that lie below the moved root.
Result<std::string> FindBelowRoot(std::string_view program) {
  const std::string root = installation::Path("");
  if (Contains(program, '/')) {
    const std::string path = CleanPath(program);
    if (IsAbsolutePath(path) && IsWithin(root, path)) return path;
    return Errorf(kErrNotStarted, "exec: {}: lies outside the installation's root", Quote(program));
  }
  for (const std::string& folder : Split(GetEnvironment("PATH"), ":")) {
    if (!IsAbsolutePath(folder) || !IsWithin(root, CleanPath(folder))) continue;
    const std::string path = JoinPath(CleanPath(folder), program);
    if (IsExecutableFile(path)) return path;
  }
  return Errorf(kErrNotStarted, "exec: {}: executable file not found below the installation's root",
                Quote(program));
}

// Keeps the output and hands its lines on as they are complete.
class OutputWriter : public Writer {
 public:
  explicit OutputWriter(const std::function<void(std::string_view)>& on_line, bool keep)
      : keep_(keep) {
    if (on_line) lines_.emplace(on_line);
  }

  Status Write(std::string_view data) override {
    if (keep_) kept_.append(data);
    if (lines_) TRY(lines_->Write(data));
    return {};
  }

  std::string Finish() {
    if (lines_) lines_->Flush();
    return std::move(kept_);
  }

 private:
  bool keep_;
  std::string kept_;
  std::optional<LineWriter> lines_;
};

std::string Describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text.append(" ").append(Quote(argument));
  return text;
}

// Which outputs a run keeps: none, the output, both mixed, or both apart.
enum class Kept { kNothing, kOutput, kCombined, kApart };

HostCommandResult RunResolved(const Context& context, const HostCommand& command, Kept kept) {
  const Result<std::string> program = ResolveHostProgram(command);
  if (!program) return {program.error(), {}};

  Command started{.arguments = command.arguments,
                  .folder = command.folder,
                  .combine_outputs = kept == Kept::kCombined};
  started.arguments.front() = *program;
  StringReader input(command.input);
  OutputWriter output(command.on_line, kept != Kept::kNothing);
  OutputWriter errors(command.on_error_line, kept == Kept::kApart);
  const bool wants_output = kept != Kept::kNothing || command.on_line;
  const bool wants_errors =
      kept == Kept::kApart || (command.on_error_line && kept != Kept::kCombined);
  const Result<ExitStatus> exit = RunProcess(context, started,
                                             {.input = command.input.empty() ? nullptr : &input,
                                              .output = wants_output ? &output : nullptr,
                                              .errors = wants_errors ? &errors : nullptr,
                                              .started = command.started});
  std::string text = output.Finish();
  std::string error_text = errors.Finish();
  if (!exit) return {exit.error(), std::move(text), std::move(error_text)};
  return {exit->Check(), std::move(text), std::move(error_text)};
}

HostCommandResult Run(const Context& context, const HostCommand& command, Kept kept) {
  const bool logged = log_commands.load();
  if (logged) ServiceLog()->Print(fmt::format("host command:{}", Describe(command.arguments)));
  HostCommandResult result = RunResolved(context, command, kept);
  if (logged) {
    ServiceLog()->Print(
        fmt::format("host command {} ended: {}",
                    Quote(command.arguments.empty() ? "" : command.arguments.front()),
                    result.status ? "exit status 0" : result.status.error().Text()));
  }
  return result;
}

}  // namespace

HostCommand OnHost(std::vector<std::string> program_and_arguments, HostNamespaces namespaces) {
  HostCommand command{
      .arguments = {"nsenter", "-t", "1", namespaces == HostNamespaces::kAll ? "-a" : "-m"}};
  command.arguments.insert(command.arguments.end(),
                           std::make_move_iterator(program_and_arguments.begin()),
                           std::make_move_iterator(program_and_arguments.end()));
  return command;
}

HostCommand Direct(std::vector<std::string> program_and_arguments) {
  return {.arguments = std::move(program_and_arguments)};
}

HostCommand ProgramScript(std::string_view name, std::vector<std::string> arguments) {
  HostCommand command{.arguments = {std::string(name)}, .program_script = true};
  command.arguments.insert(command.arguments.end(), std::make_move_iterator(arguments.begin()),
                           std::make_move_iterator(arguments.end()));
  return command;
}

Result<std::string> ResolveHostProgram(const HostCommand& command) {
  if (command.arguments.empty() || command.arguments.front().empty()) {
    return Errorf(kErrNotStarted, "exec: no command");
  }
  const std::string& program = command.arguments.front();
  if (command.program_script) {
    if (!IsPlainName(program)) {
      return Errorf(kErrNotStarted, "exec: {}: not a script of the program folder", Quote(program));
    }
    const std::string folder = ScriptFolder();
    if (folder.empty()) {
      return Errorf(kErrNotStarted, "exec: {}: no program folder below the installation's root",
                    Quote(program));
    }
    const std::string path = JoinPath(folder, program);
    return installation::IsRootMoved() ? FindBelowRoot(path) : path;
  }
  if (installation::IsRootMoved()) return FindBelowRoot(program);
  return FindProgram(program);
}

Status RunHostCommand(const Context& context, const HostCommand& command) {
  return Run(context, command, Kept::kNothing).status;
}

HostCommandResult HostCommandOutput(const Context& context, const HostCommand& command) {
  return Run(context, command, Kept::kOutput);
}

HostCommandResult HostCommandCombinedOutput(const Context& context, const HostCommand& command) {
  return Run(context, command, Kept::kCombined);
}

HostCommandResult HostCommandOutputs(const Context& context, const HostCommand& command) {
  return Run(context, command, Kept::kApart);
}

void LogHostCommands(bool on) { log_commands.store(on); }

}  // namespace velmor::admin
