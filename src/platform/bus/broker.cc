#include "platform/bus/broker.h"

#include <fmt/format.h>

#include <atomic>
#include <list>

#include "base/text.h"
#include "platform/bus/pacer.h"

namespace velmor::bus {
namespace {

// The streams of one client whose tasks wait for the client's bytes at once. A task waits for the
// rest of a message for as long as the client takes to send it, so a client that begins many
// messages and finishes none would otherwise take a thread for each. Those beyond are refused.
// Tasks that wait to pass on what they have read wait for others, and do not count.
constexpr size_t kMaxStreamsAwaitingClient = 256;

// A client that takes nothing of what is sent to it for this long, or so little that a task waits
// this long to send it more, is cut loose. Each publication for it would otherwise hold its
// stream's task, and with it the publisher's connection and every other subscriber, at its pace. A
// client reads its connection on a thread of its own, so one that is alive takes its bytes within
// moments.
constexpr Duration kLongestStall = 5s;

// What may wait to be sent to one client before the tasks that send it more wait. A burst of
// publications for a subscriber that reads slowly would otherwise hold the publisher's tasks, and
// so the other subscribers, to its pace. As much as a client itself holds unread.
constexpr size_t kMostQueuedForClient = size_t{4} << 20;

// Whether a session ended as connections do, and not because of what was sent on it.
bool IsOrdinaryEnd(const Error& reason) {
  return reason.Is(kErrEndOfStream) || reason.Is(mux::kErrPeerSilent) ||
         reason.Is(mux::kErrSessionClosed) || ErrorNumber(reason) != 0;
}

Status SendReply(mux::Stream& stream, const Status& outcome) {
  TRY(WriteMessage(stream, ReplyHeaders(outcome), Object(), nullptr));
  return stream.Flush();
}

constexpr ErrorKind kErrTooManyStreams{"too many streams"};

Error TooManyStreams() {
  return Error(kErrTooManyStreams, fmt::format("too many streams: {}", kMaxStreamsAwaitingClient));
}

// Tells the client of a failure that also ends its stream.
Error Refuse(mux::Stream& stream, Error error) {
  SendReply(stream, error).Ignore();  // The refusal is what is worth reporting.
  return error;
}

// Writes one publication to many subscribers. One that fails is dropped and harms no other.
class Fanout : public Writer {
 public:
  void Add(const Context& context, const Delivery& delivery, const Value& values) {
    Result<std::unique_ptr<mux::Stream>> stream = delivery.session->Open(context);
    if (!stream) return;
    MessageWriter message(**stream, delivery.headers, values);
    branches_.push_back({std::move(*stream), std::move(message)});
  }

  Status Write(std::string_view data) override {
    branches_.remove_if([data](Branch& branch) { return !branch.message.Write(data); });
    return {};
  }

  // Without this the subscribers find the publication broken off.
  void End() {
    for (Branch& branch : branches_) {
      if (branch.message.End()) branch.stream->Close().Ignore();  // Publishers hear of nothing.
    }
  }

 private:
  struct Branch {
    std::unique_ptr<mux::Stream> stream;
    MessageWriter message;
  };

  std::list<Branch> branches_;
};

}  // namespace

struct Broker::Peer {
  Peer(std::string name, std::shared_ptr<mux::Session> session)
      : name(std::move(name)), session(std::move(session)) {}

  const std::string name;
  const std::shared_ptr<mux::Session> session;
  mutable Pacer pacer;
  mutable std::atomic<size_t> streams_awaiting = 0;
  mutable std::atomic<bool> told_of_refusals = false;
};

// Counts a stream among those of its client whose tasks wait for the client's bytes: while one of
// its reads waits, and from its acceptance until the head of its first message has been read.
class Broker::ClientWaits : public mux::WaitWatcher {
 public:
  explicit ClientWaits(std::shared_ptr<const Peer> peer) : peer_(std::move(peer)) {}
  ~ClientWaits() override { Uncount(); }

  // Fails when so many of the client's streams are counted already.
  bool Count() {
    if (counted_) return true;
    if (++peer_->streams_awaiting <= kMaxStreamsAwaitingClient) {
      counted_ = true;
      return true;
    }
    --peer_->streams_awaiting;
    refused_ = true;
    return false;
  }

  void Uncount() {
    if (std::exchange(counted_, false)) --peer_->streams_awaiting;
  }

  bool HasRefused() const { return refused_; }

  Status BeginWait() override {
    if (!Count()) return TooManyStreams();
    return {};
  }
  void EndWait() override { Uncount(); }

 private:
  const std::shared_ptr<const Peer> peer_;
  bool counted_ = false;
  bool refused_ = false;
};

Broker::Broker(Listener listener) { listeners_.Add(std::move(listener)); }

Result<uint16_t> Broker::Listen(const Address& address) {
  net::Listener listener = TRY(bus::Listen(address), "failed to listen");
  const uint16_t port = listener.Port();
  TRY(accepting_.Spawn([this, listener = std::move(listener), address](const Context& context) {
    AcceptClients(context, listener, address);
  }));
  return port;
}

void Broker::Close() { accepting_.Stop(); }

void Broker::AcceptClients(const Context& context, const net::Listener& listener,
                           const Address& address) {
  while (true) {
    Result<std::unique_ptr<net::Stream>> accepted = listener.Accept(context);
    if (context.Done()) return;
    if (!accepted) {
      return listeners_.Notify(Severity::kError, accepted.error().Wrap("failed to accept").Text());
    }

    const Status started = serving_.Spawn(
        [this, connection = std::move(*accepted), address](const Context& serving) mutable {
          ServeClient(serving, std::move(connection), address);
        });
    if (!started) {
      listeners_.Notify(Severity::kError, started.error().Wrap("failed to new server").Text());
    }
  }
}

void Broker::ServeClient(const Context& context, std::unique_ptr<net::Stream> connection,
                         const Address& address) {
  connection->SetContext(context);
  const Result<std::string> name = Greet(*connection, address);
  if (!name) return listeners_.Notify(Severity::kError, name.error().Text());

  const auto session = std::make_shared<mux::Session>(std::move(connection), mux::Role::kServer,
                                                      mux::Settings{
                                                          .stall = kLongestStall,
                                                          .send_queue = kMostQueuedForClient,
                                                      });
  const auto peer = std::make_shared<const Peer>(*name, session);
  Inform(*peer, "connected");
  const Error reason = session->Run(
      context, [&](std::unique_ptr<mux::Stream> stream) { StartStream(peer, std::move(stream)); });

  directory_.Remove(*session);
  if (IsOrdinaryEnd(reason)) {
    Inform(*peer, "disconnected");
  } else if (reason.Is(mux::kErrPeerStalled)) {
    Report(*peer, reason.Wrap("disconnected"));
  } else {
    Report(*peer, reason.Wrap("failed to accept stream").Wrap("disconnected"));
  }
}

// A stream may outlive its session: what a client publishes just before it leaves is delivered.
void Broker::StartStream(const std::shared_ptr<const Peer>& peer,
                         std::unique_ptr<mux::Stream> stream, bool resumed) {
  if (!resumed && RequestAtOnce(peer, stream)) return;

  // A stream whose first message has not arrived whole counts from now on, before its task can
  // wait for the rest. A resumed stream has been served before, and is served on.
  const auto waits = std::make_shared<ClientWaits>(peer);
  if (!resumed && !HoldsMessage(stream->Buffered()) && !waits->Count()) {
    stream->SetWaitsForRoom(false);  // On the thread that reads the client's connection.
    return RefuseStream(*peer, *stream);
  }
  stream->WatchWaits(waits);

  // A resumed stream comes from the thread of another connection, which must not wait for a place.
  Pacer::Place place = resumed ? Pacer::Place() : peer->pacer.Enter();
  const Status started =
      serving_.Spawn([this, peer, stream = std::move(stream), place = std::move(place), waits,
                      resumed](const Context& context) mutable {
        mux::Stream& served_stream = *stream;
        const Status served = ServePaced(
            served_stream, std::move(place),
            [&](MessageReader& message) {
              waits->Uncount();  // What follows waits for the client only while a read does.
              return ServeMessage(context, peer, stream, message);
            },
            resumed);
        if (served || context.Done()) return;
        if (waits->HasRefused() && stream != nullptr) return RefuseStream(*peer, *stream);
        Report(*peer, served.error());
      });
  if (!started) Report(*peer, started.error());
}

void Broker::RefuseStream(const Peer& peer, mux::Stream& stream) {
  const Error refusal = Refuse(stream, TooManyStreams());
  stream.Close().Ignore();  // The client has been told, if it can be.
  // Once for each client, which may be refused thousands of times.
  if (!peer.told_of_refusals.exchange(true)) Report(peer, refusal);
}

Status Broker::ServeMessage(const Context& context, const std::shared_ptr<const Peer>& peer,
                            std::unique_ptr<mux::Stream>& stream, MessageReader& message) {
  switch (TRY(CommandOf(message.Headers()))) {
    case Command::kRegister:
      return Register(*peer, *stream, message);
    case Command::kPublish:
      return Publish(context, message);
    case Command::kRequest:
      return Request(context, peer, stream, message);
    default:
      return {};
  }
}

Status Broker::Register(const Peer& peer, mux::Stream& stream, const MessageReader& message) {
  const Result<std::vector<Registration>> registrations = ParseRegistrations(message.Headers());
  if (!registrations) return Refuse(stream, registrations.error());

  directory_.Add(peer.session, *registrations);
  for (const Registration& registration : *registrations) {
    const bool subscribes = registration.interest == Interest::kSubscription;
    Inform(peer, fmt::format("added {}: /{}", subscribes ? "subscribe" : "handle",
                             registration.topic.Text()));
  }
  return SendReply(stream, {});
}

Status Broker::Publish(const Context& context, MessageReader& message) {
  Fanout subscribers;
  for (const Delivery& delivery : directory_.FindSubscribers(TRY(TopicOf(message.Headers())))) {
    subscribers.Add(context, delivery, message.Values());
  }
  TRY(Copy(subscribers, message));
  subscribers.End();
  return {};
}

// A request and the stream that it came on, while its handler's reply is awaited.
struct Broker::Relay {
  std::shared_ptr<const Peer> peer;
  std::unique_ptr<mux::Stream> requester;
};

// On the thread that reads the requester's connection, which hands a new stream over to a task
// unless it begins with a request that is whole, short, and can be passed on to a handler without
// waiting: then this does that, sparing the task and its wake-up. Tells whether it took the stream.
bool Broker::RequestAtOnce(const std::shared_ptr<const Peer>& peer,
                           std::unique_ptr<mux::Stream>& stream) {
  std::string buffered = stream->Buffered();
  if (buffered.size() > mux::kMaxFrameData || !stream->HasRoomToSend()) return false;
  StringReader peeked(std::move(buffered));
  Result<MessageReader> head = MessageReader::Open(peeked);
  if (!head || ToOptional(CommandOf(head->Headers())) != Command::kRequest) return false;
  const Result<std::string> topic = TopicOf(head->Headers());
  if (!topic) return false;
  const std::optional<Delivery> delivery = directory_.FindHandler(*topic, head->Values());
  if (!delivery || !delivery->session->HasRoomToSend()) return false;
  if (!head->SkipBody()) return false;

  const Context& context = serving_.GetContext();
  stream->SetWaitsForRoom(false);  // Only for a refusal, which is short.
  const Status served = [&]() -> Status {
    MessageReader message = TRY(MessageReader::Open(*stream));  // All of it has arrived.
    return PassOnRequest(context, peer, stream, message, *delivery, /*at_once=*/true);
  }();
  if (!served && !served.Is(kErrPassedOn) && !context.Done()) Report(*peer, served.error());
  return true;
}

Status Broker::Request(const Context& context, const std::shared_ptr<const Peer>& peer,
                       std::unique_ptr<mux::Stream>& stream, MessageReader& message) {
  const Result<std::string> topic = TopicOf(message.Headers());
  if (!topic) return Refuse(*stream, topic.error());
  const std::optional<Delivery> delivery = directory_.FindHandler(*topic, message.Values());
  if (!delivery) return SendReply(*stream, Errorf("not found: {}", Quote(*topic)));
  return PassOnRequest(context, peer, stream, message, *delivery, /*at_once=*/false);
}

Status Broker::PassOnRequest(const Context& context, const std::shared_ptr<const Peer>& peer,
                             std::unique_ptr<mux::Stream>& stream, MessageReader& message,
                             const Delivery& delivery, bool at_once) {
  std::unique_ptr<mux::Stream> handler;
  const Status sent = [&]() -> Status {
    handler = TRY(delivery.session->Open(context), "failed to open stream");
    handler->SetWaitsForRoom(!at_once);
    TRY(WriteMessage(*handler, delivery.headers, message.Values(), &message));
    return handler->Flush();
  }();
  if (!sent) {
    // A refusal is told as the stream's, once the request has been read no further.
    if (!sent.Is(kErrTooManyStreams)) SendReply(*stream, sent.error().Wrap("error")).Ignore();
    return sent;
  }
  TRY(message.SkipBody());
  stream->SetWaitsForRoom(true);

  // No thread waits for the reply: it is passed on by the one that reads the handler's connection.
  TRY(handler->AwaitInput(0,
                          ReplyResumer(std::make_shared<Relay>(Relay{peer, std::move(stream)}))));
  return kErrPassedOn;
}

mux::Session::Resumer Broker::ReplyResumer(const std::shared_ptr<Relay>& relay) {
  return
      [this, relay](std::unique_ptr<mux::Stream> reply) { PassOnReply(relay, std::move(reply)); };
}

// Mostly on the thread that reads the handler's connection, which must not wait: for the rest of a
// reply, or for room to send it on. A reply that is longer than a frame, has not arrived whole, or
// has to wait, is passed on by a task of its own while it arrives. Waiting for the rest without a
// task would leave its first pieces unread, and enough of those would stop the connection being
// read at all, which the rest must come on.
void Broker::PassOnReply(const std::shared_ptr<Relay>& relay, std::unique_ptr<mux::Stream> reply) {
  std::string buffered = reply->Buffered();
  const bool short_enough = buffered.size() <= mux::kMaxFrameData;
  const bool whole = reply->HasAllInput() || HoldsMessage(std::move(buffered));
  if (short_enough && whole && relay->requester->HasRoomToSend()) {
    return RelayReply(*relay, *reply, /*at_once=*/true);
  }

  const Status started = serving_.Spawn([this, relay, reply = std::move(reply)](const Context&) {
    RelayReply(*relay, *reply, /*at_once=*/false);
  });
  if (!started) Report(*relay->peer, started.error());
}

// A reply relayed `at_once` is short and whole, and its requester had room for it just before.
void Broker::RelayReply(Relay& relay, mux::Stream& reply, bool at_once) {
  mux::Stream& requester = *relay.requester;
  requester.SetWaitsForRoom(!at_once);
  const Status relayed = [&]() -> Status {
    Result<MessageReader> head = MessageReader::Open(reply);
    if (!head) {
      SendReply(requester, head.error().Wrap("error")).Ignore();  // The first failure is reported.
      return head.error();
    }
    TRY(WriteMessage(requester, head->Headers(), head->Values(), &*head));
    return requester.Flush();
  }();
  requester.SetWaitsForRoom(true);
  if (!relayed) {
    if (!serving_.GetContext().Done()) Report(*relay.peer, relayed.error());
    return;
  }
  if (!requester.Park()) StartStream(relay.peer, std::move(relay.requester), /*resumed=*/true);
}

void Broker::Inform(const Peer& peer, std::string_view text) const {
  listeners_.Notify(Severity::kInfo, fmt::format("{}:{}", peer.name, text));
}

void Broker::Report(const Peer& peer, const Error& error) const {
  listeners_.Notify(Severity::kError, fmt::format("{}: {}", peer.name, error));
}

}  // namespace velmor::bus
