#include "devices/serial/zigbee/v2/executor.h"

#include <optional>
#include <utility>

#include "platform/log/log.h"

namespace velmor::zigbee_v2 {
namespace {

constexpr size_t kQueueSize = 5;

}  // namespace

struct RequestExecutor::Task {
  Request request;
  bool takes_every_reply = false;  // Stays the one that replies with its command go to.
  bool abandoned = false;          // Its caller no longer waits.
  // Until when an abandoned request keeps its place for its late reply: a caller that left before
  // its time was up leaves a reply that the dongle still sends, and that is no other's.
  Deadline reply_due = Deadline::min();
  std::optional<Result<Response>> outcome = std::nullopt;
  int replies = 0;
};

RequestExecutor::RequestExecutor(serial::Core& core) : core_(core), queue_(kQueueSize) {
  const Status started = sender_.Spawn([this](const Context& context) { SendQueued(context); });
  if (!started) StopWith(started.error());
}

Result<Response> RequestExecutor::Execute(const Context& context, Request request) {
  return Verdict(Exchange(context, std::move(request)));
}

Result<Response> RequestExecutor::ExecuteToLastReply(const Context& context, Request request,
                                                     Duration reply_limit, Duration quiet) {
  return Verdict(Exchange(context, std::move(request), quiet, reply_limit));
}

Result<Response> RequestExecutor::Verdict(Result<Response> response) {
  if (response.Is(kErrDeadlineExceeded)) return response.error().Wrap("request timed out");
  if (response && !IsSuccess(response->status)) {
    return Error(std::string(StatusText(response->status)));
  }
  return response;
}

Result<Response> RequestExecutor::Exchange(const Context& context, Request request,
                                           std::optional<Duration> quiet,
                                           std::optional<Duration> reply_limit) {
  const Command command = request.command;
  const auto task = std::make_shared<Task>(Task{std::move(request), quiet.has_value()});
  const Context first_reply = reply_limit ? context.WithTimeout(*reply_limit) : context;
  const Status queued = queue_.Send(first_reply, task);

  std::unique_lock lock(mutex_);
  TRY(running_);
  TRY(queued);
  const Status answered =
      first_reply.Wait(lock, changed_, [&] { return task->outcome || !running_; });
  if (!answered) {
    task->abandoned = true;
    if (!answered.Is(kErrDeadlineExceeded) && first_reply.GetDeadline() != kNoDeadline) {
      task->reply_due = first_reply.GetDeadline();
    }
    if (quiet) Forget(command, task);  // Replies that come later go to nobody.
  }
  TRY(answered);
  if (!task->outcome) return running_.error();

  if (quiet) {
    for (int seen = task->replies; running_ && task->outcome->has_value(); seen = task->replies) {
      const Context quiet_end = context.WithTimeout(*quiet);
      if (!quiet_end.Wait(lock, changed_, [&] { return task->replies != seen || !running_; })) {
        break;
      }
    }
    Forget(command, task);
  }
  return *task->outcome;
}

Result<Response> RequestExecutor::AwaitReply(const Context& context, Command command) {
  const auto task = std::make_shared<Task>(Task{Request{command}});
  std::unique_lock lock(mutex_);
  TRY(running_);
  ongoing_[command].push_back(task);
  const Status waited = context.Wait(lock, changed_, [&] { return task->outcome || !running_; });
  Forget(command, task);
  if (task->outcome) return *task->outcome;
  TRY(running_);
  return waited.error();
}

void RequestExecutor::ReceiveResponse(const Response& response) {
  const std::scoped_lock lock(mutex_);
  const auto waiting = ongoing_.find(response.command);
  if (waiting == ongoing_.end() || waiting->second.empty()) return;

  // A request that was left is passed over once its time is up, as one that never had a reply.
  const Deadline now = std::chrono::steady_clock::now();
  while (waiting->second.size() > 1 && waiting->second.front()->abandoned &&
         waiting->second.front()->reply_due <= now) {
    waiting->second.pop_front();
  }
  const std::shared_ptr<Task> task = waiting->second.front();
  if (!task->takes_every_reply) waiting->second.pop_front();
  task->outcome = response;
  ++task->replies;
  changed_.notify_all();
}

void RequestExecutor::Stop() {
  StopWith(kErrExecutorStopped);
  sender_.Stop();
}

void RequestExecutor::StopWith(Error reason) {
  const std::scoped_lock lock(mutex_);
  running_ = std::move(reason);
  queue_.Close();
  changed_.notify_all();
}

void RequestExecutor::Forget(Command command, const std::shared_ptr<Task>& task) {
  const auto entry = ongoing_.find(command);
  if (entry == ongoing_.end()) return;
  std::erase(entry->second, task);
  if (entry->second.empty()) ongoing_.erase(entry);
}

void RequestExecutor::SendQueued(const Context& context) {
  do {
    const Result<std::shared_ptr<Task>> task = queue_.Receive(context);
    if (!task || queue_.IsClosed()) return;
    Send(context, *task);
  } while (context.Sleep(kWriteInterval));
}

void RequestExecutor::Send(const Context& context, const std::shared_ptr<Task>& task) {
  // Entered first, since the reply may be here before the write returns.
  // A later request replaces those whose callers gave up, once their time is up, and one that
  // takes every reply.
  std::unique_lock lock(mutex_);
  std::deque<std::shared_ptr<Task>>& waiting = ongoing_[task->request.command];
  const Deadline now = std::chrono::steady_clock::now();
  std::erase_if(waiting, [now](const auto& earlier) {
    return (earlier->abandoned && earlier->reply_due <= now) || earlier->takes_every_reply;
  });
  waiting.push_back(task);
  lock.unlock();

  const std::string frame = Encode(task->request);
  log::Trace("Zigbee Invoker - Write: [{}]", DumpBytes(frame));
  const Status written = core_.Write(context, frame);
  if (written) return;

  lock.lock();
  Forget(task->request.command, task);
  task->outcome = written.error();
  changed_.notify_all();
}

}  // namespace velmor::zigbee_v2
