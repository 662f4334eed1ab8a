#include "devices/serial/zigbee/v1/request_queue.h"

#include <utility>

#include "base/bytes.h"
#include "devices/serial/zigbee/protocol/module.h"
#include "platform/log/log.h"

namespace velmor::zigbee_v1 {
namespace {

constexpr size_t kQueueCapacity = 5;

// What the dongle needs between two frames.
constexpr Duration kPause = 50ms;
constexpr Duration kPauseAfterPassThrough = 200ms;

void LogFailure(const Status& status) {
  if (!status) log::Error("Zigbee Receiver - Failed to send request: {}", status.error());
}

}  // namespace

RequestQueue::RequestQueue(serial::Core& core) : core_(core), queue_(kQueueCapacity) {
  LogFailure(tasks_.Spawn([this](const Context& context) { SendLoop(context); }));
}

Result<Payload> RequestQueue::Request(const Context& context, Command command) {
  const auto waiter = std::make_shared<Waiter>();
  const Context::Subscription on_close =
      tasks_.GetContext().OnCancel([&waiter] { waiter->reply.Close(); });
  if (!queue_.Send(context, {std::move(command), waiter})) return zigbee::kErrRequestTimeout;

  Result<Payload> payload = waiter->reply.Receive(context);
  if (!payload) {
    const std::lock_guard lock(mutex_);
    waiter->left = true;
    // Its reply is still to come when the caller leaves before its time is up; once that has
    // passed, the reply is taken for lost.
    if (!payload.Is(kErrDeadlineExceeded) && context.GetDeadline() != kNoDeadline) {
      waiter->reply_due = context.GetDeadline();
    }
    return zigbee::kErrRequestTimeout;
  }
  return payload;
}

Status RequestQueue::Post(const Context& context, Command command) {
  Status queued = queue_.Send(context, {std::move(command), {}});
  if (queued.Is(kErrChannelClosed)) return {};
  return queued;
}

void RequestQueue::Answer(const Reply& reply) {
  const std::lock_guard lock(mutex_);
  const Deadline now = std::chrono::steady_clock::now();
  for (auto pending = pending_.begin(); pending != pending_.end();) {
    if (pending->code != reply.code) {
      ++pending;
      continue;
    }
    const std::shared_ptr<Waiter> waiter = pending->waiter;
    pending = pending_.erase(pending);
    if (!waiter->left) {
      if (waiter->reply.TrySend(reply.payload)) return;
    } else if (now < waiter->reply_due) {
      return;
    }
  }
}

void RequestQueue::Close() {
  queue_.Close();
  tasks_.Stop();
}

void RequestQueue::SendLoop(const Context& context) {
  while (const Result<Queued> request = queue_.Receive(context)) {
    Send(context, *request);

    const bool passes_through = request->command.code == CommandCode::kPassThrough;
    if (!context.Sleep(passes_through ? kPauseAfterPassThrough : kPause)) return;
  }
}

void RequestQueue::Send(const Context& context, const Queued& request) {
  {
    // Entered first, since the reply may be read before the write has returned.
    const std::lock_guard lock(mutex_);
    const Deadline now = std::chrono::steady_clock::now();
    std::erase_if(pending_, [now](const Pending& pending) {
      return pending.waiter->left && pending.waiter->reply_due <= now;
    });
    if (request.waiter) pending_.push_back({request.command.code, request.waiter});
  }

  const std::string frame = Marshal(request.command);
  log::Trace("Zigbee Receiver - Send {}: [{}]", CommandName(request.command.code),
             DumpBytes(frame));
  const Status written = core_.Write(context, frame);
  if (written) return;

  // No reply will come. Waiting for it would hold the reading of a device table up for minutes when
  // the dongle is unplugged meanwhile.
  LogFailure(written);
  if (!request.waiter) return;
  {
    const std::lock_guard lock(mutex_);
    std::erase_if(pending_,
                  [&](const Pending& pending) { return pending.waiter == request.waiter; });
  }
  request.waiter->reply.Close();
}

}  // namespace velmor::zigbee_v1
