/*
 * Encodes each firing as JSON, queues it in the lane of its action and has sender tasks carry the
 * lanes to the transport. ExecuteAction() goes through Enqueue() to StartSender(); the sender
 * alternates between Take() and Send() until it finds nothing to take, and End() frees a place for
 * each outcome. A lane's `sender_due` passes the duty to send from whoever sets it to exactly one
 * sender. `mutex_` guards the lanes, the byte count and the number of batches, and is never held
 * while the transport, an `on_end` or a new task is called.
 */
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

// Null is what keeps a member out of the body.
Value NullIfEmpty(const Value& object) { return object.Members().empty() ? Value() : object; }

Result<std::string> EncodeBody(const ActionRequest& request) {
  RequestBody body{request.action, NullIfEmpty(request.properties), NullIfEmpty(request.values)};
  if (!request.data.IsNull()) body.input.Set("Payload", request.data);
  // The action manager takes a reading of NaN or an infinity as the store keeps it.
  return TRY(json::Encode(body, {.non_finite_as_text = true}), "cannot marshal body");
}

}  // namespace

void ActionRequester::ExecuteAction(ActionRequest request) {
  // The action is copied, not moved, as the encoding and StartSender() still need it. The number
  // is used up even if the encoding fails.
  Pending pending{{next_number_++, request.action}, std::move(request.on_end)};
  Result<std::string> body = EncodeBody(request);
  if (!body) {
    Finish(pending.request, pending.on_end, body.error());
    return;
  }

  pending.request.body = std::move(*body);
  // The backlog counts a body's size, not its capacity, so spare capacity would be memory that no
  // limit sees.
  pending.request.body.shrink_to_fit();
  const Result<bool> due = Enqueue(pending);
  if (!due) {
    Finish(pending.request, pending.on_end, due.error());
    return;
  }
  if (*due) StartSender(request.action, /*may_send_here=*/true);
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
  // After the longest hold this succeeds though the backlog may still be full, and the caller goes
  // on; from there only the ceiling bounds the backlog.
  return context.Check();
}

ActionRequester::Batch::Batch(ActionRequester& requester) : requester_(requester) {
  const std::lock_guard lock(requester_.mutex_);
  ++requester_.batches_;
}

ActionRequester::Batch::~Batch() {
  std::vector<std::string> due;
  {
    const std::lock_guard lock(requester_.mutex_);
    // Batches may overlap, and only the last to end starts the senders, for the requests of them
    // all.
    if (--requester_.batches_ > 0) return;
    for (auto& [action, lane] : requester_.lanes_) {
      if (requester_.BecomesDue(lane)) due.push_back(action);
    }
  }
  for (const std::string& action : due) requester_.StartSender(action, /*may_send_here=*/true);
}

Result<bool> ActionRequester::Enqueue(Pending& pending) {
  const std::lock_guard lock(mutex_);
  Lane& lane = lanes_[pending.request.action];
  // Those already waiting go first, so they count as well. With a limit of 2, one in flight and
  // one waiting, a new request has to wait and is refused at the ceiling; with one in flight and
  // none waiting it is accepted however full the backlog is.
  const bool may_leave = lane.in_flight + lane.waiting.size() < limits_.in_flight_per_action;
  if (!may_leave && backlog_bytes_ >= limits_.ceiling_bytes) {
    return Error("failed to do: too many requests are waiting");
  }

  backlog_bytes_ += pending.Size();
  lane.waiting.push_back(std::move(pending));
  // During a batch the answer is no, and the lane is left for the batch's destructor to find.
  return batches_ == 0 && BecomesDue(lane);
}

bool ActionRequester::BecomesDue(Lane& lane) const {
  if (lane.sender_due || lane.waiting.empty() || lane.in_flight >= limits_.in_flight_per_action) {
    return false;
  }
  lane.sender_due = true;
  return true;
}

void ActionRequester::StartSender(const std::string& action, bool may_send_here) {
  // Holds a copy of the action, as the task may outlive the caller's string.
  const auto send = [this, action](const Context& context) { SendWaiting(context, action); };
  if (senders_.Spawn(send)) return;
  // Holds everything else back, but nothing is left behind.
  if (may_send_here) return send(senders_.GetContext());

  // This is reached from End(), inside a sender's Send(). That sender calls Take() again
  // afterwards, and with the flag cleared it may take the requests itself.
  const std::lock_guard lock(mutex_);
  lanes_.at(action).sender_due = false;  // The lane is not dropped while it is due.
}

void ActionRequester::SendWaiting(const Context& context, const std::string& action) {
  for (bool due = true;; due = false) {
    Round round = Take(action, due);
    if (round.requests.empty()) return;
    Send(context, action, round);
  }
}

ActionRequester::Round ActionRequester::Take(const std::string& action, bool due) {
  const std::lock_guard lock(mutex_);
  const auto found = lanes_.find(action);
  if (found == lanes_.end()) return {};
  Lane& lane = found->second;
  if (due) {
    lane.sender_due = false;
  } else if (lane.sender_due) {
    return {};  // The sender that it is due takes them.
  }

  Round round;
  // With a limit of 200, 150 in flight and 80 waiting, 50 leave now and 30 stay.
  while (!lane.waiting.empty() && lane.in_flight < limits_.in_flight_per_action) {
    Pending& next = lane.waiting.front();
    // The size is read before the move below empties the strings, so that exactly what Enqueue()
    // added is taken off.
    backlog_bytes_ -= next.Size();
    round.requests.push_back(std::move(next.request));
    round.on_ends.push_back(std::move(next.on_end));
    lane.waiting.pop_front();
    ++lane.in_flight;
  }
  if (!round.requests.empty() && backlog_bytes_ < limits_.backlog_bytes) {
    backlog_shrank_.notify_all();
  }
  // End() keeps a lane that is due a sender, so one that turns out to be empty is dropped here.
  if (lane.in_flight == 0 && lane.waiting.empty()) lanes_.erase(found);
  return round;
}

void ActionRequester::Send(const Context& context, const std::string& action, Round& round) {
  const size_t count = round.requests.size();
  std::vector<std::atomic<bool>> ended(count);
  const auto end = [&](size_t position, const Status& outcome) {
    // The first outcome of a position counts and later ones are ignored, or `in_flight` would fall
    // twice for one request.
    if (ended[position].exchange(true)) return;
    End(action, round.requests[position], round.on_ends[position], outcome);
  };

  Status sent = context.Check();
  if (!sent) {
    sent = sent.error().Wrap("failed to do");
  } else {
    // An exception must not skip the loop below, without which the lane's places would stay taken
    // for good.
    sent = CatchExceptions([&]() -> Status {
      transport_(context, round.requests, end);
      return {};
    });
  }
  // If the transport reports positions 0 and 2 of three, position 1 ends here with "no outcome".
  // `end` refers to locals of this call, so the transport may use it only until it returns.
  for (size_t position = 0; position < count; ++position) {
    end(position, sent ? Error("no outcome") : sent.error());
  }
}

void ActionRequester::End(const std::string& action, const EncodedRequest& request,
                          const std::function<void()>& on_end, const Status& outcome) {
  Finish(request, on_end, outcome);
  bool due = false;
  {
    const std::lock_guard lock(mutex_);
    const auto found = lanes_.find(action);
    // The lane is sure to be found, as this request still counts as in flight.
    Lane& lane = found->second;
    --lane.in_flight;
    due = batches_ == 0 && BecomesDue(lane);
    if (lane.in_flight == 0 && lane.waiting.empty() && !lane.sender_due) lanes_.erase(found);
  }
  if (due) StartSender(action, /*may_send_here=*/false);
}

void ActionRequester::Finish(const EncodedRequest& request, const std::function<void()>& on_end,
                             const Status& outcome) const {
  // Logged before `on_end`, so that whoever is told of the end finds the line in the log.
  if (!outcome) logger_.Error("action execute {}: {}", Quote(request.action), outcome.error());
  if (on_end) on_end();
}

}  // namespace velmor::triggers
