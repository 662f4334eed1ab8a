/*
 * Starts programs with posix_spawn, moves data through their standard streams and collects how
 * they ended. Process::Start checks the command, finds the program and has a SpawnPlan gather the
 * child's setup; the Process then keeps this side's pipe ends, the child's id and a descriptor
 * that tells of its end. RunProcess serves each wanted stream in a task of its own and waits for
 * those before the exit, and CaptureProcess and CommandOutput build on it. Reap records the exit
 * once, under the mutex that Signal also takes. LineWriter cuts a stream of data into lines of
 * bounded length.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/file.h"
#include "base/path.h"
#include "base/system_call.h"
#include "base/task.h"
#include "base/text.h"

namespace velmor {
namespace {

constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
constexpr Duration kExitPollInterval = 2ms;
constexpr size_t kPipeCapacity = 65536;

// What happens in the child between its creation and the start of the program.
class SpawnPlan {
 public:
  SpawnPlan() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);

    // Blocked and ignored signals outlive the start of a new program, so without this the child
    // would inherit this thread's mask and, say, an ignored SIGPIPE. The group flag puts the child
    // in a process group of its own, through which Signal also reaches the child's own children.
    sigset_t signals;
    ::sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes_, &signals);
    ::sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(&attributes_, &signals);
    ::posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  // The destructor frees both structures, which a copy would free a second time.
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
  ~SpawnPlan() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }

  // Sets up the child's descriptor `number`, and gives this process's end if it is a pipe.
  Result<Descriptor> Connect(int number, Process::Stream stream) {
    if (stream == Process::Stream::kNull) {
      ::posix_spawn_file_actions_addopen(&actions_, number, "/dev/null", O_RDWR, 0);
    }
    // A stream that is neither kNull nor kPipe gets no action, so the child keeps what this
    // process has at `number`.
    if (stream != Process::Stream::kPipe) return Descriptor();

    std::array<int, 2> ends{};
    // Close-on-exec keeps both ends out of other programs started meanwhile; a write end held
    // there would put off the end of the output. The copy that dup2 makes in the child does not
    // carry the flag.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
      return SystemError("pipe", errno).WithKind(kErrNotStarted);
    }
    // The child reads its input from the first end and writes its outputs to the second. Only our
    // end is made nonblocking, so that reads and writes here can wait together with a context
    // while the child sees ordinary streams.
    const auto [theirs, ours] =
        number == STDIN_FILENO ? std::pair(ends[0], ends[1]) : std::pair(ends[1], ends[0]);
    child_ends_.emplace_back(theirs);
    ::posix_spawn_file_actions_adddup2(&actions_, theirs, number);
    ::fcntl(ours, F_SETFL, O_NONBLOCK);
    return Descriptor(ours);
  }

  Result<pid_t> Spawn(const std::string& program, const Command& command) {
    // File actions run in the order they were added, so this copies the output that Connect has
    // already set up and replaces whatever was connected for errors.
    if (command.combine_outputs) {
      ::posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
    }
    if (!command.own_group) {
      short flags = 0;
      ::posix_spawnattr_getflags(&attributes_, &flags);
      ::posix_spawnattr_setflags(&attributes_, static_cast<short>(flags & ~POSIX_SPAWN_SETPGROUP));
    }
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    // The folder changes before the program is executed, so a program given as a relative path
    // with a slash is looked up from the new folder.
    if (!command.folder.empty()) {
      ::posix_spawn_file_actions_addchdir_np(&actions_, command.folder.c_str());
    }

    // These pointers borrow from `command`, which has to stay unchanged until the spawn returns.
    // Both arrays end in a null pointer, as posix_spawn has no other way to know their length.
    std::vector<char*> arguments = Pointers(command.arguments);
    arguments.push_back(nullptr);
    const std::vector<char*> environment = Environment(command.environment);

    pid_t id = 0;
    // posix_spawn returns its error number and does not report it through errno.
    const int failure = ::posix_spawn(&id, program.c_str(), &actions_, &attributes_,
                                      arguments.data(), environment.data());
    if (failure != 0) return PathError("fork/exec", program, failure).WithKind(kErrNotStarted);
    return id;
  }

 private:
  static std::vector<char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    // The signature of posix_spawn asks for char*, but it does not write to the texts.
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    return pointers;
  }

  static std::vector<char*> Environment(const std::vector<std::string>& changes) {
    std::vector<char*> entries = Pointers(changes);
    for (char** inherited = environ; *inherited != nullptr; ++inherited) {
      const std::string_view entry(*inherited);
      // Includes the "=", so that a change "PATH=/x" replaces the inherited "PATH=/bin" but not
      // "PATHS=/y".
      const std::string_view name = entry.substr(0, entry.find('=') + 1);
      const auto replaces = [&](const std::string& change) { return change.starts_with(name); };
      if (std::ranges::none_of(changes, replaces)) entries.push_back(*inherited);
    }
    entries.push_back(nullptr);
    return entries;
  }

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  // Held until the plan goes, as Process::Start returns: the spawn still needs them, but while
  // this process kept a write end open, ReadPipe would never see the end of the output.
  std::vector<Descriptor> child_ends_;
};

Status Validate(const Command& command) {
  if (command.arguments.empty()) return Error("exec: no command");

  // The texts are passed as C strings, so one with a NUL inside would reach the program cut short.
  const auto has_nul = [](const std::string& text) { return Contains(text, '\0'); };
  if (std::ranges::any_of(command.arguments, has_nul) ||
      std::ranges::any_of(command.environment, has_nul)) {
    return PathError("fork/exec", command.arguments.front(), EINVAL);
  }

  // The spawn could not tell a missing folder from a missing program.
  if (command.folder.empty()) return {};
  const Result<FileInfo> folder = Stat(command.folder);
  if (folder && folder->IsFolder()) return {};
  return PathError("chdir", command.folder, folder ? ENOTDIR : ErrorNumber(folder.error()));
}

// As write(2), but a pipe without a reader only fails, whatever the process does with SIGPIPE.
ssize_t WriteWithoutSignal(int descriptor, std::string_view data) {
  sigset_t broken_pipe;
  sigset_t previous;
  ::sigemptyset(&broken_pipe);
  ::sigaddset(&broken_pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous);

  const ssize_t count = ::write(descriptor, data.data(), data.size());
  // Saved at once, since the calls that follow may change errno before the caller reads it.
  const int failure = errno;
  // The failed write left SIGPIPE pending for this thread, and unblocking it below would deliver
  // it, so it is taken off first. The zero timeout returns at once when none is pending, as when
  // the process ignores SIGPIPE.
  if (count < 0 && failure == EPIPE) {
    const timespec at_once{};
    ::sigtimedwait(&broken_pipe, nullptr, &at_once);
  }

  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = failure;
  return count;
}

Result<size_t> ReadPipe(const Context& context, const Descriptor& pipe, std::span<char> buffer) {
  // Checked even when data is ready, so that a child that writes without pause cannot keep a
  // canceled reader going.
  TRY(context.Check());
  while (true) {
    const ssize_t count = ::read(pipe.Get(), buffer.data(), buffer.size());
    // Zero is the end of the output: each write end has been closed.
    if (count >= 0) return static_cast<size_t>(count);
    if (errno != EAGAIN) return SystemError("read", errno);
    TRY(context.WaitForDescriptor(pipe.Get(), POLLIN));
  }
}

Status Feed(const Context& context, Process& process, Reader& input) {
  // Closes the input on each way out, errors included; a child that reads to the end of its input
  // would otherwise go on waiting.
  const ScopeExit close([&] { process.CloseInput(); });
  std::string buffer(kPipeCapacity, '\0');
  while (const size_t count = TRY(input.Read(buffer))) {
    const Status written = process.WriteInput(context, {buffer.data(), count});
    // A child need not read all of its input.
    if (!written) return ErrorNumber(written.error()) == EPIPE ? Status() : written;
  }
  return {};
}

// `read` chooses the pipe, ReadOutput or ReadErrors. A failure of `to` ends the loop with the rest
// unread, and RunProcess then cancels the other streams.
Status Drain(const Context& context, Process& process, decltype(&Process::ReadOutput) read,
             Writer& to) {
  std::string buffer(kPipeCapacity, '\0');
  while (const size_t count = TRY((process.*read)(context, buffer))) {
    TRY(to.Write({buffer.data(), count}));
  }
  return {};
}

}  // namespace

std::string ExitStatus::Text() const {
  if (signal == 0) return fmt::format("exit status {}", code);

  // Null for a number without a description, which is then named by the number. Signal 9 gives
  // "signal: killed".
  const char* known = ::sigdescr_np(signal);
  std::string description = known != nullptr ? known : fmt::format("signal {}", signal);
  description[0] = AsciiLower(description[0]);
  return "signal: " + description;
}

Status ExitStatus::Check() const {
  if (Succeeded()) return {};
  return Error(Text()).With(*this);
}

Result<std::unique_ptr<Process>> Process::Start(const Command& command, Streams streams) {
  if (const Status valid = Validate(command); !valid) return valid.error().WithKind(kErrNotStarted);
  const std::string program = TRY(FindProgram(command.arguments.front()));

  // Its id stays zero until the spawn succeeds, which tells the destructor that there is no child
  // to kill. Pipe ends made before a failure close with it.
  auto process = std::make_unique<Process>();
  SpawnPlan plan;
  process->input_ = TRY(plan.Connect(STDIN_FILENO, streams.input));
  process->output_ = TRY(plan.Connect(STDOUT_FILENO, streams.output));
  process->errors_ = TRY(plan.Connect(STDERR_FILENO, streams.errors));
  process->id_ = TRY(plan.Spawn(program, command));
  // On failure this is -1, which leaves `ended_` empty and makes Wait poll. The child has not been
  // reaped yet, so its id cannot belong to another process.
  process->ended_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, process->id_, 0)));
  return process;
}

// Kills a child whose exit was not collected and waits for it without a time limit, so that it
// does not remain as a zombie.
Process::~Process() {
  if (id_ == 0 || exit_) return;
  Signal(SIGKILL);
  RetryInterrupted([&] { return ::waitpid(id_, nullptr, 0); });
}

Status Process::WriteInput(const Context& context, std::string_view data) {
  TRY(context.Check());
  while (!data.empty()) {
    const ssize_t count = WriteWithoutSignal(input_.Get(), data);
    if (count >= 0) {
      // The pipe may take only part of the data; the loop goes on with the rest.
      data.remove_prefix(count);
    } else if (errno == EAGAIN) {
      TRY(context.WaitForDescriptor(input_.Get(), POLLOUT));
    } else {
      return SystemError("write", errno);
    }
  }
  return {};
}

Result<size_t> Process::ReadOutput(const Context& context, std::span<char> buffer) {
  return ReadPipe(context, output_, buffer);
}

Result<size_t> Process::ReadErrors(const Context& context, std::span<char> buffer) {
  return ReadPipe(context, errors_, buffer);
}

void Process::Signal(int signal) {
  // Reap takes the same lock, so the child cannot be reaped between the check and the kill, after
  // which its id might name another process.
  const std::lock_guard lock(mutex_);
  if (exit_) return;
  ::kill(-id_, signal);
  // Also the way for a command without `own_group`, whose child starts in this process's group and
  // not in one named by its own id.
  if (::getpgid(id_) != id_) ::kill(id_, signal);  // The child has left its group.
}

Result<std::optional<ExitStatus>> Process::Reap() {
  const std::lock_guard lock(mutex_);
  // A child can be waited for only once, so later calls answer from the stored exit.
  if (exit_) return exit_;

  int status = 0;
  // Gives 0 while the child still runs, and the result is then an empty optional, not an error.
  const pid_t ended = ::waitpid(id_, &status, WNOHANG);
  if (ended < 0) return SystemError("wait", errno);
  if (ended > 0) {
    exit_.emplace();
    // An exit with 3 gives code 3 and signal 0; an end by SIGKILL gives code -1 and signal 9.
    exit_->code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    exit_->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return exit_;
}

// Looks for the exit before each wait, since the descriptor only tells that the child has ended
// and does not reap it. When the context ends first, the child is left running.
Result<ExitStatus> Process::Wait(const Context& context) {
  while (true) {
    if (const std::optional<ExitStatus> exit = TRY(Reap())) return *exit;
    // Old kernels and some containers have no descriptor for a process.
    TRY(ended_ ? context.WaitForDescriptor(ended_.Get(), POLLIN)
               : context.Sleep(kExitPollInterval));
  }
}

Result<ExitStatus> RunProcess(const Context& context, const Command& command,
                              ProcessStreams streams) {
  TRY(context.Check());
  // A stream that the caller leaves out is connected to /dev/null, not to this process's own.
  const auto pipe_for = [](bool wanted) {
    return wanted ? Process::Stream::kPipe : Process::Stream::kNull;
  };
  // Declared before the tasks, which use it by reference, so that an early return destroys it
  // after them.
  const std::unique_ptr<Process> process = TRY(Process::Start(
      command, {pipe_for(streams.input), pipe_for(streams.output), pipe_for(streams.errors)}));
  if (streams.started) streams.started(process->Id());

  // The first stream to fail ends the others, with its error as the cause.
  const CancelableContext serving = context.WithCancel();
  TaskGroup tasks(serving);
  const auto serve = [&](auto work) {
    return tasks.Spawn([&serving, work](const Context& task) {
      // An exception from the caller's reader or writer becomes an error here and cancels the
      // other streams as any failure does.
      if (const Status done = CatchExceptions([&] { return work(task); }); !done) {
        serving.Cancel(done.error());
      }
    });
  };
  // Each stream has its own task because a child blocks on a full pipe: served in turn, it could
  // wait for one stream to be read while we wait for another.
  if (streams.input != nullptr) {
    TRY(serve([&](const Context& task) { return Feed(task, *process, *streams.input); }));
  }
  if (streams.output != nullptr) {
    TRY(serve([&](const Context& task) {
      return Drain(task, *process, &Process::ReadOutput, *streams.output);
    }));
  }
  if (streams.errors != nullptr) {
    TRY(serve([&](const Context& task) {
      return Drain(task, *process, &Process::ReadErrors, *streams.errors);
    }));
  }

  // An output ends only when each process holding its write end has closed it, which includes
  // children that the program left behind.
  TRY(tasks.Wait());
  // Asked before the cause of `serving`, which ends along with the caller's context, so that a
  // timeout is reported as such.
  if (const Status in_time = context.Check(); !in_time) {
    process->Signal(SIGKILL);
    // Waits with a fresh context, as the caller's has ended; the error carries the exit status
    // with it.
    return in_time.error().With(TRY(process->Wait({})));
  }
  // After a failed stream the child may still run; the destructor of `process` kills it on this
  // return.
  TRY(serving.Cause());
  // A program may close its outputs and go on running, so the context still bounds this wait.
  return process->Wait(context);
}

Result<ProcessOutput> CaptureProcess(const Context& context, const Command& command,
                                     std::string input) {
  // Asked before the text is moved away. Without input the child gets /dev/null and reads its end
  // at once.
  const bool has_input = !input.empty();
  StringReader reader(std::move(input));
  StringWriter output;
  StringWriter errors;
  const ExitStatus exit =
      TRY(RunProcess(context, command, {has_input ? &reader : nullptr, &output, &errors}));
  return ProcessOutput{exit, output.Take(), errors.Take()};
}

// Unlike CaptureProcess, turns an unsuccessful exit into an error. What the program writes to its
// standard error is dropped unless the command combines the outputs.
Result<std::string> CommandOutput(const Context& context, const Command& command) {
  StringWriter output;
  const ExitStatus exit = TRY(RunProcess(context, command, {.output = &output}));
  TRY(exit.Check());
  return output.Take();
}

Result<std::string> FindProgram(std::string_view program) {
  // A name with a slash is a path already and is not looked up; if it is missing, the spawn
  // reports it.
  if (Contains(program, '/')) return std::string(program);

  // The default stands in only for an unset PATH; one that is set but empty finds nothing.
  const char* variable = std::getenv("PATH");
  for (const std::string& folder :
       Split(variable != nullptr ? variable : kDefaultSearchPath, ":")) {
    // A relative entry would let the working folder decide what runs.
    if (!IsAbsolutePath(folder)) continue;
    const std::string path = JoinPath(folder, program);
    if (FileExists(path) && ::access(path.c_str(), X_OK) == 0) return path;
  }
  return Errorf(kErrNotStarted, "exec: {}: executable file not found in $PATH", Quote(program));
}

// Hands over each finished line and holds the rest: "ab\ncd" gives "ab" now, and "cd" with the
// next newline or Flush().
Status LineWriter::Write(std::string_view data) {
  for (size_t end = data.find('\n'); end != std::string_view::npos; end = data.find('\n')) {
    Append(data.substr(0, end));
    data.remove_prefix(end + 1);
    HandOver();
  }
  Append(data);
  return {};
}

void LineWriter::Append(std::string_view data) {
  // Drops what exceeds the longest line: with a limit of 10 and 8 bytes held, 2 of 5 new ones are
  // kept. The min keeps the unsigned subtraction from wrapping.
  line_ += data.substr(0, longest_line_ - std::min(line_.size(), longest_line_));
}

void LineWriter::Flush() {
  // Needed after the last Write for a final line without a newline; with nothing held, no empty
  // line is made up.
  if (!line_.empty()) HandOver();
}

void LineWriter::HandOver() {
  // Looks at the gathered line, so a "\r" is removed even if its "\n" came in a later Write.
  if (line_.ends_with('\r')) line_.pop_back();
  on_line_(line_);
  line_.clear();
}

std::string PlatformVersion() {
  const Result<std::string> release = CommandOutput({}, {{"lsb_release", "-a"}});
  const Result<std::string> kernel = CommandOutput({}, {{"uname", "-r"}});
  // If either command fails or is not installed, the result is "", not half a description.
  if (!release || !kernel) return {};

  std::string description;
  for (const std::string& line : Split(*release, "\n")) {
    std::string_view rest = TrimSpace(line);
    if (ConsumePrefix(rest, "Description:")) description = TrimSpace(rest);
  }
  return kernel->empty() ? description : description + " " + *kernel;
}

}  // namespace velmor
