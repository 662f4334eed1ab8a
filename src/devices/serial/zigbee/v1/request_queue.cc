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
  const auto reply = std::make_shared<ReplySlot>(1);
  const Context::Subscription on_close = tasks_.GetContext().OnCancel([&reply] { reply->Close(); });
  if (!queue_.Send(context, {std::move(command), reply})) return zigbee::kErrRequestTimeout;

  Result<Payload> payload = reply->Receive(context);
  if (!payload) return zigbee::kErrRequestTimeout;
  return payload;
}

Status RequestQueue::Post(const Context& context, Command command) {
  Status queued = queue_.Send(context, {std::move(command), {}});
  if (queued.Is(kErrChannelClosed)) return {};
  return queued;
}

void RequestQueue::Answer(const Reply& reply) {
  const std::lock_guard lock(mutex_);
  for (auto pending = pending_.begin(); pending != pending_.end(); ++pending) {
    if (pending->code != reply.code) continue;
    if (const std::shared_ptr<ReplySlot> slot = std::exchange(pending->reply, {}).lock()) {
      if (slot->TrySend(reply.payload)) return;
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
    pending_.push_back({request.command.code, request.reply});
    std::erase_if(pending_, [](const Pending& pending) { return pending.reply.expired(); });
  }

  const std::string frame = Marshal(request.command);
  log::Trace("Zigbee Receiver - Send {}: [{}]", CommandName(request.command.code),
             DumpBytes(frame));
  const Status written = core_.Write(context, frame);
  if (written) return;

  // No reply will come. Waiting for it would hold the reading of a device table up for minutes when
  // the dongle is unplugged meanwhile.
  LogFailure(written);
  if (const std::shared_ptr<ReplySlot> slot = request.reply.lock()) slot->Close();
}

}  // namespace velmor::zigbee_v1
