// Child processes. A child starts in a process group of its own, with default signal handling and
// no descriptors but its three standard ones. No shell is involved unless it is the program.
//
//   const std::string release = TRY(CommandOutput(context, {{"uname", "-r"}}));

#pragma once

#include <sys/types.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/handle.h"
#include "base/io.h"
#include "base/result.h"

namespace velmor {

inline constexpr ErrorKind kErrNotStarted{"process not started"};

struct Command {
  // The program, looked for in PATH unless it holds a "/", and then its arguments.
  std::vector<std::string> arguments;
  // The working folder; empty for this process's.
  std::string folder;
  // "NAME=value" entries that add to or replace this process's variables.
  std::vector<std::string> environment;
  // Whether the error output goes wherever the output goes, in the order written.
  bool combine_outputs = false;
  // Whether the child leads a process group of its own, which a kill reaches with all that the
  // child starts. A child left in this process's group goes instead with whatever ends that
  // group: for a tool whose caller ends it, group and all, when it takes too long.
  bool own_group = true;
};

// How a child ended. It is also the detail of the error that Check() gives.
struct ExitStatus : ErrorDetail {
  int code = 0;    // -1 when a signal ended it.
  int signal = 0;  // 0 when it exited by itself.

  bool Succeeded() const { return code == 0; }

  // "exit status 3" or "signal: killed".
  std::string Text() const;

  // Success for the code 0, else an error with that text.
  Status Check() const;
};

// A running child, for callers that converse with it. Its input, its two outputs and the child
// itself may each be served by a thread of their own; Signal() may be called from any.
class Process {
 public:
  enum class Stream { kNull, kPipe, kInherit };
  struct Streams {
    Stream input = Stream::kNull;
    Stream output = Stream::kNull;
    Stream errors = Stream::kNull;
  };

  // Fails with kErrNotStarted.
  static Result<std::unique_ptr<Process>> Start(const Command& command, Streams streams);

  // Kills the group of a child that has not been waited for.
  ~Process();

  pid_t Id() const { return id_; }

  // For streams that are pipes. Writing to a child that no longer reads fails with EPIPE; reading
  // gives 0 at the end.
  Status WriteInput(const Context& context, std::string_view data);
  void CloseInput() { input_.Reset(); }
  Result<size_t> ReadOutput(const Context& context, std::span<char> buffer);
  Result<size_t> ReadErrors(const Context& context, std::span<char> buffer);

  // Signals the child and everything that it started; nothing happens once it has been waited for.
  void Signal(int signal);

  // Waits for the child's end. When the context ends first, the child runs on.
  Result<ExitStatus> Wait(const Context& context);

 private:
  // Collects the exit status if the child has ended.
  Result<std::optional<ExitStatus>> Reap();

  pid_t id_ = 0;
  Descriptor ended_;  // Becomes readable with the child's end.
  Descriptor input_;
  Descriptor output_;
  Descriptor errors_;
  std::mutex mutex_;  // Keeps a signal from reaching a stranger that has inherited the identifier.
  std::optional<ExitStatus> exit_;
};

// What is left null is /dev/null. The two writers are called from different threads.
struct ProcessStreams {
  Reader* input = nullptr;
  Writer* output = nullptr;
  Writer* errors = nullptr;
  // Told the child's identifier once it has started, before any stream is served.
  std::function<void(pid_t)> started;
};

// Runs a command to its end and that of its streams, which are served at once. Any way of ending is
// a success here; failures are kErrNotStarted, that of a stream, and the context's. The last two
// kill the group. If the context ends while a stream is open, the child's ExitStatus is a detail of
// the error: the child may have exited long before, and left the stream to a child of its own.
Result<ExitStatus> RunProcess(const Context& context, const Command& command,
                              ProcessStreams streams = {});

struct ProcessOutput {
  ExitStatus exit;
  std::string output;
  std::string errors;
};

// As RunProcess(), with the streams in memory.
Result<ProcessOutput> CaptureProcess(const Context& context, const Command& command,
                                     std::string input = {});

// The output of a command that must exit with 0.
Result<std::string> CommandOutput(const Context& context, const Command& command);

// The file that running `program` would start. Fails with kErrNotStarted.
Result<std::string> FindProgram(std::string_view program);

// Hands over each line, without its line end, as soon as it is complete: for following a child.
// A line longer than `longest_line` is handed over with its first `longest_line` bytes, the rest
// dropped, so that a child that writes without line ends costs no more than that.
class LineWriter : public Writer {
 public:
  explicit LineWriter(std::function<void(std::string_view line)> on_line,
                      size_t longest_line = std::numeric_limits<size_t>::max())
      : on_line_(std::move(on_line)), longest_line_(longest_line) {}

  Status Write(std::string_view data) override;

  // Hands over a last line that has no line end.
  void Flush();

 private:
  void HandOver();

  void Append(std::string_view data);

  std::function<void(std::string_view)> on_line_;
  size_t longest_line_;
  std::string line_;
};

// The operating system's description, a blank and the kernel release with its line end; empty when
// either cannot be had.
std::string PlatformVersion();

}  // namespace velmor
