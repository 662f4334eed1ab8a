/*
 * Each call packs the query, its data and its variables into one MessagePack request, writes it to
 * a child process and reads one reply. An idle runner is preferred, and a new one is started when
 * none accepts the request. A runner goes back to the idle list only after its whole reply has
 * been read; on any earlier failure its owning pointer is dropped with it, so no later call can
 * meet a half-finished reply. The mutex guards just the idle list and is never held during input
 * or output, so a slow program does not hold up other calls.
 */
#include "automation/functions/jq/pool.h"

#include "automation/functions/jq/protocol.h"
#include "base/path.h"
#include "base/program_path.h"
#include "value/msgpack.h"
#include "value/structure.h"

namespace velmor::jq {
namespace {

constexpr std::string_view kRunnerProgram = "jq_runner";
// One for each of the names $a to $z.
constexpr size_t kMaxVariables = 26;
// Limits the runners kept between calls, not those at work at the same time.
constexpr size_t kMaxIdleRunners = 8;
constexpr Duration kExitWait = 1s;

// Lets the MessagePack reader draw on a process's output. It holds references, so the context and
// the runner must outlive it.
class OutputReader : public Reader {
 public:
  OutputReader(const Context& context, Process& runner) : context_(context), runner_(runner) {}

  Result<size_t> Read(std::span<char> buffer) override {
    return runner_.ReadOutput(context_, buffer);
  }

 private:
  const Context& context_;
  Process& runner_;
};

Result<std::unique_ptr<Process>> StartRunner() {
  const std::string program = JoinPath(TRY(ProgramFolder()), kRunnerProgram);
  return Process::Start({.arguments = {program}},
                        {.input = Process::Stream::kPipe, .output = Process::Stream::kPipe});
}

// The buffer lives for one reply, and bytes read past that reply would be lost with it. This works
// because a runner gets its next request only after its reply has been read.
Result<Reply> Receive(const Context& context, Process& runner) {
  OutputReader output(context, runner);
  BufferedReader buffered(output);
  const Result<Value> reply = msgpack::Read(buffered);
  if (reply) return FromValue<Reply>(*reply);

  // A canceled or expired context also breaks off the read, and must be reported as such rather
  // than as a crash.
  TRY(context.Check());
  const Result<ExitStatus> exit = runner.Wait(context.WithTimeout(kExitWait));
  // The runner has not ended in time, so there is no exit status to tell and the read error
  // stands.
  if (!exit) return reply.error();
  return Errorf("the program crashed or ran out of memory ({})", exit->Text());
}

}  // namespace

Result<List> Pool::All(const Context& context, const std::string& query, const Value& data,
                       std::span<const Value> variables) {
  return Run(context, query, data, variables, true);
}

Result<Value> Pool::First(const Context& context, const std::string& query, const Value& data,
                          std::span<const Value> variables) {
  const List results = TRY(Run(context, query, data, variables, false));
  return results.empty() ? Value() : results.front();
}

Result<List> Pool::Run(const Context& context, const std::string& query, const Value& data,
                       std::span<const Value> variables, bool all) {
  if (variables.size() > kMaxVariables) return Error("jq too many variables");

  // NaN and the infinities go as numbers, as jq has them: a filter such as `.v > 30` must not
  // compare their texts, which jq orders after every number.
  const auto input = [](const Value& value) {
    return val::NormalizeJsonValue(value, val::NonFinite::kAsNumber);
  };
  // The data comes first and the variables follow in order, so inputs[1] is $a and inputs[2] is
  // $b.
  Request request{.query = query, .inputs = {input(data)}, .all = all};
  for (const Value& value : variables) request.inputs.push_back(input(value));
  const std::string encoded = TRY(msgpack::Encode(TRY(ToValue(request), "jq error")), "jq error");

  // One deadline covers both the sending and the wait for the reply.
  const Context bounded = context.WithTimeout(longest_run_);
  std::unique_ptr<Process> runner = TRY(Send(bounded, encoded), "jq error");
  Reply reply = TRY(Receive(bounded, *runner), "jq error");
  // Comes before the check of the reply's error: a query that fails leaves its runner fit for the
  // next call.
  KeepIdle(std::move(runner));

  // Passed on without a prefix, as the runner's text already has one, such as "jq compile error:
  // ".
  if (!reply.error.empty()) return Error(reply.error);
  return std::move(reply.results);
}

Result<std::unique_ptr<Process>> Pool::Send(const Context& context, std::string_view request) {
  // A runner that has died while idle refuses its input, and is passed over.
  while (std::unique_ptr<Process> runner = TakeIdle()) {
    if (runner->WriteInput(context, request)) return runner;
    // Without this, an ended context would make runner after runner refuse its input, and would
    // empty the idle list for nothing.
    TRY(context.Check());
  }

  std::unique_ptr<Process> runner = TRY(StartRunner());
  TRY(runner->WriteInput(context, request));
  return runner;
}

std::unique_ptr<Process> Pool::TakeIdle() {
  const std::lock_guard lock(mutex_);
  if (idle_.empty()) return nullptr;

  // The runner used last is the most likely to have the program compiled.
  std::unique_ptr<Process> runner = std::move(idle_.back());
  idle_.pop_back();
  return runner;
}

void Pool::KeepIdle(std::unique_ptr<Process> runner) {
  const std::lock_guard lock(mutex_);
  if (idle_.size() < kMaxIdleRunners) idle_.push_back(std::move(runner));
}

}  // namespace velmor::jq
