#include "platform/bus/client.h"

#include <algorithm>
#include <array>
#include <condition_variable>

#include "base/text.h"

namespace velmor::bus {
namespace {

// The pause before each attempt to reconnect; the last one is repeated.
constexpr std::array<Duration, 18> kReconnectPauses = {1s, 1s, 1s, 1s, 1s, 2s,  2s,  2s,  2s,
                                                       2s, 3s, 3s, 3s, 5s, 10s, 15s, 30s, 60s};

// A broker that does not answer at all must not hold up the next attempt for minutes.
constexpr Duration kDialLimit = 30s;

// How many publications are delivered at once.
constexpr size_t kDeliveryTurns = 64;

Result<std::unique_ptr<mux::Stream>> OpenStream(const Context& context,
                                                const std::shared_ptr<mux::Session>& session) {
  if (!session) return Error("session is unavailable");
  return TRY(session->Open(context), "failed to open stream");
}

// A delivered body, as far as the client's bound: a read that would pass it fails with
// kErrTooLarge, once no more than one byte past the bound has been taken from the delivery.
class BoundedBody : public Reader {
 public:
  BoundedBody(Reader& delivery, size_t limit) : delivery_(delivery), limit_(limit) {}

  Result<size_t> Read(std::span<char> buffer) override {
    if (read_ > limit_) return kErrTooLarge;
    // One byte past the bound tells a body that ends at it from a longer one.
    const size_t count =
        TRY(delivery_.Read(buffer.first(std::min(buffer.size(), limit_ - read_ + 1))));
    read_ += count;
    if (read_ > limit_) return kErrTooLarge;
    return count;
  }

 private:
  Reader& delivery_;
  size_t limit_;
  size_t read_ = 0;
};

// The streams of Client::RequestAll() whose replies have begun to arrive, handed over by the thread
// that found them so. It lives as long as a stream may still be handed to it.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::pair<size_t, std::unique_ptr<mux::Stream>>> streams;
  // Once nobody waits, what arrives is dropped at once: kept, a stream would keep its session.
  bool abandoned = false;
};

// Leaves the end of the message in the stream's buffer.
Status Write(mux::Stream& stream, Command command, const Outgoing& message) {
  Value headers = CommandHeaders(command);
  headers.Set(key::kTopic, message.topic);
  StringReader bytes{std::string(message.body)};
  return WriteMessage(stream, std::move(headers), message.values,
                      message.streamed_body != nullptr ? message.streamed_body : &bytes);
}

Result<MessageReader> SendRequest(mux::Stream& stream, const Outgoing& message) {
  TRY(Write(stream, Command::kRequest, message));
  return AwaitReply(stream);
}

Status Declare(mux::Stream& stream, const std::vector<Declaration>& declarations) {
  TRY(WriteMessage(stream, RegistrationHeaders(declarations), Object(), nullptr));
  return OutcomeOf(TRY(AwaitReply(stream)).Headers());
}

// A delivery carries one request, so the reply ends the stream: the end shares the reply's last
// write, and the broker's end is not waited for. Gives kErrPassedOn once the stream has ended.
Status Answer(const Context& context, const Handler& handler, MessageReader& delivery,
              Message& request, mux::Stream& stream) {
  MessageWriter message(stream, ReplyHeaders({}));
  ReplyWriter reply(message);
  const Status handled = CatchExceptions([&] { return handler(context, request, reply); });
  if (!handled && message.HasBegun()) return handled;

  if (!handled) reply.SetError(handled.error());
  TRY(message.End());
  // The broker sends the whole request before it reads the reply, and must not find the stream
  // ended while it does.
  TRY(delivery.SkipBody());
  TRY(stream.Close());
  return kErrPassedOn;
}

}  // namespace

Status Conversation::Publish(const Outgoing& message) {
  TRY(Write(*stream_, Command::kPublish, message));
  return stream_->Flush();
}

Result<Reply> Conversation::Request(const Outgoing& message) {
  return Reply(TRY(SendRequest(*stream_, message)), nullptr);
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
  listeners_.Add(options_.listener);
  session_ = Dial(tasks_.GetContext()).value_or(nullptr);

  const Status started = tasks_.Spawn([this, first = session_](const Context& context) {
    if (first) Serve(context, *first);
    while (!context.Done()) Reconnect(context);
  });
  if (!started) {
    listeners_.Notify(Severity::kError, started.error().Wrap("failed to new client").Text());
    Close();
  }
}

Client::~Client() { Stop(); }

void Client::Stop() {
  Close();
  tasks_.Stop();
}

void Client::Close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  const std::shared_ptr<mux::Session> session = std::move(session_);
  lock.unlock();

  // Cancelling ends the session at once, so what has been published leaves first.
  if (session) session->Drain();
  tasks_.Cancel();
}

Result<std::shared_ptr<mux::Session>> Client::Dial(const Context& context) const {
  std::unique_ptr<net::Stream> connection =
      TRY(Connect(context.WithTimeout(kDialLimit), options_.broker,
                  options_.name.empty() ? "client" : options_.name));
  return std::make_shared<mux::Session>(std::move(connection), mux::Role::kClient);
}

// Returns when a new connection has been made and lost again, or the client is closed.
void Client::Reconnect(const Context& context) {
  listeners_.Notify(Severity::kInfo, "reconnecting");
  bool warned = false;
  for (size_t attempt = 0;; ++attempt) {
    const Duration pause = kReconnectPauses[std::min(attempt, kReconnectPauses.size() - 1)];
    if (!options_.clock->Sleep(context, pause)) return;

    const Result<std::shared_ptr<mux::Session>> session = Dial(context);
    if (session) listeners_.Notify(Severity::kInfo, "reconnected");
    const Status resumed = session ? Resume(context, *session) : session.error();
    if (resumed || context.Done()) return;
    if (!std::exchange(warned, true)) {
      listeners_.Notify(Severity::kWarning, resumed.error().Wrap("failed to reconnect").Text());
    }
  }
}

// Registers everything on `session` and serves it until it ends. Fails if the registration did.
Status Client::Resume(const Context& context, const std::shared_ptr<mux::Session>& session) {
  std::vector<Declaration> declarations;
  {
    // In one step, so that each entry is either declared here or declares itself.
    const std::lock_guard lock(mutex_);
    if (closed_) return {};
    session_ = session;
    for (const auto& entry : entries_) declarations.push_back(entry->declaration);
  }

  const auto declare = [&](const Context& registering) -> Status {
    ScopeExit give_up([&session] { session->Close(); });
    if (!declarations.empty()) TRY(Declare(*TRY(OpenStream(registering, session)), declarations));
    give_up.Dismiss();
    return {};
  };
  TaskGroup registration(context);
  if (Status started = registration.Spawn(declare); !started) {
    session->Close();
    return started;
  }
  Serve(context, *session);
  return registration.Wait();
}

void Client::Serve(const Context& context, mux::Session& session) {
  const Error reason = session.Run(
      context, [this](std::unique_ptr<mux::Stream> stream) { StartDelivery(std::move(stream)); });
  if (!reason.Is(kErrEndOfStream) && !reason.Is(mux::kErrSessionClosed)) {
    listeners_.Notify(Severity::kError, reason.Wrap("failed to accept stream").Text());
  }
}

// The thread that reads the connection never waits here: a client that takes what the broker sends
// only slowly is disconnected by it, and loses what was under way. Only once the session holds as
// much unread as it may does it stop reading.
void Client::StartDelivery(std::unique_ptr<mux::Stream> stream) {
  {
    const std::lock_guard lock(deliveries_mutex_);
    if (turns_taken_ == kDeliveryTurns) {
      waiting_deliveries_.push_back(std::move(stream));
      return;
    }
    ++turns_taken_;
  }
  if (!SpawnDeliveries(std::move(stream))) PassTurn();
}

// Starts a task that holds a turn, and serves `stream` and then those that wait. A stream that no
// task could take is dropped, and so ended.
bool Client::SpawnDeliveries(std::unique_ptr<mux::Stream> stream) {
  const Status started =
      tasks_.Spawn([this, stream = std::move(stream)](const Context& context) mutable {
        RunDeliveries(context, std::move(stream));
      });
  if (!started) listeners_.Notify(Severity::kError, started.error().Text());
  return started.has_value();
}

void Client::RunDeliveries(const Context& context, std::unique_ptr<mux::Stream> stream) {
  while (stream) {
    bool holds_turn = true;
    bool first = true;
    const Status served = ServeMessages(*stream, [&](MessageReader& delivery) {
      // A request may take hours, and so may what follows a first message on the same stream.
      const bool is_publication = ToOptional(CommandOf(delivery.Headers())) == Command::kPublish;
      if (holds_turn && !(first && is_publication)) {
        holds_turn = false;
        PassTurn();
      }
      first = false;
      return Deliver(context, *stream, delivery);
    });
    if (!served && !context.Done()) listeners_.Notify(Severity::kError, served.error().Text());
    stream.reset();
    if (!holds_turn) return;
    stream = NextDelivery(context);
  }
}

// Gives the next stream that waits, or null and gives up the turn.
std::unique_ptr<mux::Stream> Client::NextDelivery(const Context& context) {
  std::deque<std::unique_ptr<mux::Stream>> dropped;  // Ended outside the lock.
  const std::lock_guard lock(deliveries_mutex_);
  if (context.Done()) dropped.swap(waiting_deliveries_);
  if (waiting_deliveries_.empty()) {
    --turns_taken_;
    return nullptr;
  }
  std::unique_ptr<mux::Stream> next = std::move(waiting_deliveries_.front());
  waiting_deliveries_.pop_front();
  return next;
}

// Hands the caller's turn to a new task for the next stream that waits, if any.
void Client::PassTurn() {
  while (true) {
    std::unique_ptr<mux::Stream> next;
    {
      const std::lock_guard lock(deliveries_mutex_);
      if (waiting_deliveries_.empty()) {
        --turns_taken_;
        return;
      }
      next = std::move(waiting_deliveries_.front());
      waiting_deliveries_.pop_front();
    }
    if (SpawnDeliveries(std::move(next))) return;
  }
}

Status Client::Deliver(const Context& context, mux::Stream& stream, MessageReader& delivery) {
  const Value& headers = delivery.Headers();
  const Command command = TRY(CommandOf(headers));
  if (command == Command::kNothing) return {};
  if (command != Command::kPublish && command != Command::kRequest) {
    const std::string quoted = Quote(std::string(1, static_cast<char>(command)));
    return Errorf("unknown cmd: '{}'", quoted.substr(1, quoted.size() - 2));
  }

  const bool is_request = command == Command::kRequest;
  const std::shared_ptr<const Entry> entry =
      TRY(Find(is_request ? Interest::kHandler : Interest::kSubscription, TRY(IdOf(headers))));
  BoundedBody body(delivery, options_.max_body);
  Message message{.values = delivery.Values(),
                  .variables = DecodeVariables(headers[key::kVariables]),
                  .has_body = delivery.HasBody(),
                  .body = body};
  if (is_request) return Answer(context, entry->handler, delivery, message, stream);
  entry->subscriber(context, message);
  return {};
}

Result<std::shared_ptr<const Client::Entry>> Client::Find(Interest interest,
                                                          const std::string& id) {
  const std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry->declaration.interest == interest && entry->declaration.id == id) return entry;
  }
  return Errorf("no id: {}", Quote(id));
}

Status Client::Publish(const Context& context, const Outgoing& message) {
  const std::unique_ptr<mux::Stream> stream = TRY(OpenStream(context, CurrentSession()));
  TRY(Write(*stream, Command::kPublish, message));
  return stream->Close();
}

Result<Reply> Client::Request(const Context& context, const Outgoing& message) {
  std::unique_ptr<mux::Stream> stream = TRY(OpenStream(context, CurrentSession()));
  MessageReader reply = TRY(SendRequest(*stream, message));
  return Reply(std::move(reply), std::move(stream));
}

void Client::RequestAll(const Context& context, std::span<const Outgoing> messages,
                        const ReplyTaker& take) {
  const auto arrivals = std::make_shared<Arrivals>();
  std::vector<bool> awaited(messages.size(), false);
  size_t awaiting = 0;
  const std::shared_ptr<mux::Session> session = CurrentSession();
  for (size_t position = 0; position < messages.size(); ++position) {
    const Status sent = [&]() -> Status {
      std::unique_ptr<mux::Stream> stream = TRY(OpenStream(context, session));
      TRY(Write(*stream, Command::kRequest, messages[position]));
      // No thread waits on the stream itself: the one that reads the connection hands it over.
      return stream->AwaitInput(0, [arrivals, position](std::unique_ptr<mux::Stream> arrived) {
        std::unique_lock lock(arrivals->mutex);
        if (arrivals->abandoned) {
          lock.unlock();
          arrived.reset();  // Outside the lock, as it ends the stream.
          return;
        }
        arrivals->streams.emplace_back(position, std::move(arrived));
        arrivals->arrived.notify_one();
      });
    }();
    if (!sent) {
      take(position, sent.error());
      continue;
    }
    awaited[position] = true;
    ++awaiting;
  }

  for (; awaiting > 0; --awaiting) {
    std::unique_lock lock(arrivals->mutex);
    if (!context.Wait(lock, arrivals->arrived, [&] { return !arrivals->streams.empty(); })) break;
    auto [position, stream] = std::move(arrivals->streams.front());
    arrivals->streams.pop_front();
    lock.unlock();

    awaited[position] = false;
    Result<MessageReader> head = MessageReader::Open(*stream);
    if (!head) {
      take(position, head.error());
      continue;
    }
    take(position, Reply(std::move(*head), std::move(stream)));
  }
  // A stream given up here is dropped when its reply comes, or with the session.
  std::deque<std::pair<size_t, std::unique_ptr<mux::Stream>>> dropped;
  {
    const std::lock_guard lock(arrivals->mutex);
    arrivals->abandoned = true;
    dropped.swap(arrivals->streams);
  }
  for (size_t position = 0; position < awaited.size(); ++position) {
    if (awaited[position]) take(position, context.Check().error());
  }
}

Result<Conversation> Client::Converse(const Context& context) {
  return Conversation(TRY(OpenStream(context, CurrentSession())));
}

Status Client::Subscribe(const Context& context, std::string topic, Subscriber subscriber) {
  return Register(
      context, {{.declaration = {.topic = std::move(topic)}, .subscriber = std::move(subscriber)}});
}

Status Client::Handle(const Context& context, std::string topic, Handler handler) {
  return Register(context,
                  {{.declaration = {.interest = Interest::kHandler, .topic = std::move(topic)},
                    .handler = std::move(handler)}});
}

Status Client::Handle(const Context& context, const Router& router) {
  std::vector<Entry> entries;
  for (Route& route : router.Routes()) {
    entries.push_back({.declaration = {.interest = Interest::kHandler,
                                       .topic = std::move(route.topic),
                                       .conditions = std::move(route.conditions)},
                       .handler = std::move(route.handler)});
  }
  return Register(context, std::move(entries));
}

// The entries are recorded first, because a delivery may overtake the broker's reply.
Status Client::Register(const Context& context, std::vector<Entry> entries) {
  std::vector<Declaration> declarations;
  std::unique_lock lock(mutex_);
  for (Entry& entry : entries) {
    entry.declaration.id = std::to_string(++last_id_);
    declarations.push_back(entry.declaration);
    entries_.push_back(std::make_shared<const Entry>(std::move(entry)));
  }
  const Result<std::unique_ptr<mux::Stream>> stream = OpenStream(context, session_);
  lock.unlock();

  if (!stream) {
    listeners_.Notify(Severity::kWarning, stream.error().Wrap("failed to open stream").Text());
    return {};
  }
  Status declared = Declare(**stream, declarations);
  if (declared) return {};

  lock.lock();
  for (const Declaration& refused : declarations) {
    std::erase_if(entries_, [&](const auto& entry) { return entry->declaration.id == refused.id; });
  }
  return declared;
}

std::shared_ptr<mux::Session> Client::CurrentSession() {
  const std::lock_guard lock(mutex_);
  return session_;
}

}  // namespace velmor::bus
