#include "net/mqtt/connection.h"

#include <array>

namespace velmor::mqtt {
namespace {

constexpr Duration kLeaveTakingTime = 250ms;

// These two go past the session. The library would give up on a broker whose answer to a ping is
// merely queued behind messages that the handler is slow to take; and before it disconnects, it
// would acknowledge a message that the handler has refused.
constexpr std::string_view kPingPacket("\xC0\x00", 2);
constexpr std::string_view kDisconnectPacket("\xE0\x00", 2);

}  // namespace

Connection::~Connection() {
  tasks_.Cancel();
  const Context limit = Context().WithTimeout(kLeaveTakingTime);
  if (tasks_.Wait(limit)) TakeLeave(limit).Ignore();  // At best it ends with the broker hanging up.
  transport_->Close();
}

// The broker hangs up once it has read everything before the DISCONNECT. What it sends until then
// it will not send again, except for the messages of QoS 1, which can no longer be acknowledged.
Status Connection::TakeLeave(const Context& limit) {
  TRY(transport_->Write(limit, kDisconnectPacket));
  while (true) {
    Intake intake = TRY(Step(limit));
    for (Message& message : intake.messages) {
      if (message.qos != 1) TRY(options_.on_message(tasks_.GetContext(), std::move(message)));
    }
  }
}

Result<int> Connection::Start(const Context& context, Version version, const Login& login) {
  const auto keep_alive = std::chrono::ceil<std::chrono::seconds>(options_.keep_alive);
  const Sent sent =
      TRY(Send(context, [&] { return session_.Connect(version, login, keep_alive); }));
  TRY(sent.written);

  for (const auto task : {&Connection::Receive, &Connection::KeepAlive}) {
    TRY(tasks_.Spawn([this, task](const Context& running) {
      const Status ended = (this->*task)(running);
      if (!ended && !running.Done()) static_cast<void>(Lose(ended.error()));
    }));
  }
  return AwaitAnswer(context, sent.id);
}

Result<Connection::Sent> Connection::Send(const Context& context,
                                          const std::function<Result<int>()>& queue) {
  const Semaphore::Permit turn = TRY(turn_.Acquire(context));
  // A caller whose context has ended must leave the connection as it was, so that it can still end
  // with a DISCONNECT.
  TRY(context.Check());
  const int id = TRY(queue());
  const Status written =
      session_.Flush([&](std::string_view bytes) { return transport_->Write(context, bytes); });
  return Sent{id, written ? written : Lose(written.error())};
}

Result<int> Connection::AwaitAnswer(const Context& context, int id) {
  std::unique_lock lock(mutex_);
  TRY(context.Wait(lock, changed_, [&] { return answers_.contains(id) || loss_; }));
  if (const auto answer = answers_.extract(id)) return answer.mapped();
  return *loss_;
}

Error Connection::AwaitLoss(const Context& context) {
  std::unique_lock lock(mutex_);
  TRY(context.Wait(lock, changed_, [this] { return loss_.has_value(); }));
  return *loss_;
}

bool Connection::IsLost() {
  const std::lock_guard lock(mutex_);
  return loss_.has_value();
}

Status Connection::Receive(const Context& context) {
  while (true) {
    TRY(context.Check());
    Result<Intake> stepped = Step(context.WithTimeout(Patience()));
    if (stepped.Is(kErrDeadlineExceeded)) return Error("pingresp not received, disconnecting");
    Intake intake = TRY(std::move(stepped));

    for (Message& message : intake.messages) {
      ++messages_arrived_;
      TRY(options_.on_message(context, std::move(message)));
      ++messages_taken_;
    }
    // What the handler has taken is acknowledged even if the connection is being ended.
    if (!intake.replies.empty()) TRY(Write(Context().WithTimeout(Patience()), intake.replies));
  }
}

Result<Connection::Intake> Connection::Step(const Context& context) {
  std::array<char, Session::kChunkSize> buffer;
  const size_t count = input_left_ ? 0 : TRY(transport_->Read(context, buffer));

  // Not cancellable, for bytes that were read must not be dropped; closing frees the turn.
  const Semaphore::Permit turn = TRY(turn_.Acquire({}));
  if (count > 0) TRY(session_.Feed({buffer.data(), count}));
  Session::Events events = session_.Step();
  input_left_ = events.input_left;

  NoteAnswers(events.answers);
  for (const size_t size : events.dropped) options_.on_dropped(size);
  TRY(events.outcome);

  // The replies leave the session at once, or the next Send() would take them along too early.
  Intake intake{.messages = std::move(events.messages)};
  TRY(session_.Flush([&intake](std::string_view bytes) {
    intake.replies += bytes;
    return Status();
  }));
  return intake;
}

Status Connection::KeepAlive(const Context& context) {
  while (true) {
    TRY(context.Sleep(options_.keep_alive));
    TRY(Write(context, kPingPacket));
  }
}

Status Connection::Write(const Context& context, std::string_view packets) {
  const Semaphore::Permit turn = TRY(turn_.Acquire(context));
  return transport_->Write(context, packets);
}

void Connection::NoteAnswers(const Answers& answers) {
  if (answers.empty()) return;

  const std::lock_guard lock(mutex_);
  answers_.insert(answers.begin(), answers.end());
  changed_.notify_all();
}

Error Connection::Lose(const Error& reason) {
  const std::lock_guard lock(mutex_);
  if (!loss_) loss_ = reason.WithKind(kErrConnectionLost);
  transport_->Close();
  changed_.notify_all();
  return *loss_;
}

}  // namespace velmor::mqtt
