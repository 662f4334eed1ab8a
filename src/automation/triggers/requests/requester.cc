#include "automation/triggers/requests/requester.h"

#include "base/text.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor::triggers {
namespace {

struct RequestBody {
  std::string action;
  Value properties;
  Value values;
  Value input;

  static constexpr auto kFields = Fields(
      Field("action", &RequestBody::action), Field("tp", &RequestBody::properties).OmitEmpty(),
      Field("tv", &RequestBody::values).OmitEmpty(), Field("in", &RequestBody::input).OmitEmpty());
};

Value NullIfEmpty(const Value& object) { return object.Members().empty() ? Value() : object; }

Result<std::string> EncodeBody(const ActionRequest& request) {
  RequestBody body{request.action, NullIfEmpty(request.properties), NullIfEmpty(request.values)};
  if (!request.data.IsNull()) body.input.Set("Payload", request.data);
  // The action manager takes a reading of NaN or an infinity as the store keeps it.
  return TRY(json::Encode(body, {.non_finite_as_text = true}), "cannot marshal body");
}

}  // namespace

void ActionRequester::ExecuteAction(ActionRequest request) {
  Pending pending{{next_number_++, request.action}, std::move(request.on_end)};
  Result<std::string> body = EncodeBody(request);
  if (!body) {
    Finish(pending, body.error());
    return;
  }

  pending.request.body = std::move(*body);
  pending.request.body.shrink_to_fit();
  const Result<bool> gained_sender = Enqueue(pending);
  if (!gained_sender) {
    Finish(pending, gained_sender.error());
    return;
  }
  if (!*gained_sender) return;

  const auto send = [this, action = std::move(request.action)](const Context& context) {
    SendWaiting(context, action);
  };
  // With no thread to be had the caller does the work, which holds everything else back.
  if (!senders_.Spawn(send)) send(senders_.GetContext());
}

Status ActionRequester::AwaitRoom(const Context& context) {
  const auto has_room = [this] { return backlog_bytes_ < limits_.backlog_bytes; };
  {
    // Most readings find room: the hold's own context, which every wait would make, is spared them.
    const std::lock_guard lock(mutex_);
    if (has_room()) return context.Check();
  }

  // The hold is made and let go of without the lock: an end of `context` holds the contexts below
  // it while it wakes their waiters, which take the lock.
  const Context hold = context.WithTimeout(limits_.longest_hold);
  std::unique_lock lock(mutex_);
  hold.Wait(lock, backlog_shrank_, has_room).Ignore();  // Only `context` ending is a failure.
  lock.unlock();
  return context.Check();
}

Result<bool> ActionRequester::Enqueue(Pending& pending) {
  const std::lock_guard lock(mutex_);
  Lane& lane = lanes_[pending.request.action];
  const bool must_wait = lane.senders >= limits_.in_flight_per_action;
  if (must_wait && backlog_bytes_ >= limits_.ceiling_bytes) {
    return Error("failed to do: too many requests are waiting");
  }

  backlog_bytes_ += pending.Size();
  lane.waiting.push_back(std::move(pending));
  if (!must_wait) ++lane.senders;
  return !must_wait;
}

void ActionRequester::SendWaiting(const Context& context, const std::string& action) {
  while (const std::optional<Pending> pending = TakeOrRetire(action)) {
    Finish(*pending, CatchExceptions([&]() -> Status {
      TRY(context.Check(), "failed to do");
      return transport_(context, pending->request);
    }));
  }
}

std::optional<ActionRequester::Pending> ActionRequester::TakeOrRetire(const std::string& action) {
  const std::lock_guard lock(mutex_);
  Lane& lane = lanes_.at(action);
  if (lane.waiting.empty()) {
    if (--lane.senders == 0) lanes_.erase(action);
    return std::nullopt;
  }

  Pending next = std::move(lane.waiting.front());
  lane.waiting.pop_front();
  backlog_bytes_ -= next.Size();
  if (backlog_bytes_ < limits_.backlog_bytes) backlog_shrank_.notify_all();
  return next;
}

void ActionRequester::Finish(const Pending& pending, const Status& outcome) const {
  if (!outcome) {
    logger_.Error("action execute {}: {}", Quote(pending.request.action), outcome.error());
  }
  if (pending.on_end) pending.on_end();
}

}  // namespace velmor::triggers
