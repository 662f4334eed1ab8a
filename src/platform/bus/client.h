// A client of the message bus. It keeps one connection to the broker, makes it again whenever it is
// lost, and then registers its subscriptions and handlers anew.
//
//   bus::Client client({.name = "kindrel", .listener = bus::LoggerListener(logger)});
//   bus::Reply reply = TRY(client.Request(context, {.topic = "/doverin/action", .body = run}));
//   TRY(reply.Outcome());

#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/task.h"
#include "platform/bus/message.h"
#include "platform/bus/notices.h"
#include "platform/bus/router.h"
#include "platform/bus/transport.h"

namespace velmor::bus {

// The most body of a publication or request delivered to a subscriber or handler, unless the client
// names another: that of an HTTP request (net/http/request.h), since the same readings and runs
// come both ways.
inline constexpr size_t kDefaultMaxMessageBody = size_t{8} << 20;

struct ClientOptions {
  // Labels the client in the broker's log; "client" when empty.
  std::string name;
  Address broker;
  Listener listener;
  // Times the attempts to reconnect.
  Clock* clock = &Clock::System();
  // A delivered body that passes it fails to read with kErrTooLarge.
  size_t max_body = kDefaultMaxMessageBody;
};

// Several operations, one after another, on one stream; unlike those of the client itself they
// reach the broker in order. For one thread at a time.
class Conversation {
 public:
  explicit Conversation(std::unique_ptr<mux::Stream> stream) : stream_(std::move(stream)) {}

  Status Publish(const Outgoing& message);

  // The reply must be read or skipped before the next request, and not outlive the conversation.
  Result<Reply> Request(const Outgoing& message);

 private:
  std::unique_ptr<mux::Stream> stream_;
};

// All methods may be called from any thread. While there is no connection, publications and
// requests fail, and registrations wait for the next one.
class Client {
 public:
  // Tries to connect once before it returns; when that fails, it goes on in the background.
  explicit Client(ClientOptions options);

  ~Client();  // Stops.

  void AddListener(Listener listener) { listeners_.Add(std::move(listener)); }

  // Success means sent; whether anybody receives it is not known.
  Status Publish(const Context& context, const Outgoing& message);

  // Waits for the head of the reply, whose body is read under `context` too. A reply that tells of
  // an error is no failure here: see Reply::Outcome().
  Result<Reply> Request(const Context& context, const Outgoing& message);

  // Is handed the position of a request among those of RequestAll(), and its reply or the failure
  // to send it or to get one. The reply closes its stream when it is dropped.
  using ReplyTaker = std::function<void(size_t position, Result<Reply> reply)>;

  // As Request() for each of `messages`, each on a stream of its own, sent in their order before
  // any reply is awaited; one thread waits for all the replies, and hands each to `take` on this
  // thread as it arrives, once for each request, before it returns. Those still awaited when
  // `context` ends are handed its error.
  void RequestAll(const Context& context, std::span<const Outgoing> messages,
                  const ReplyTaker& take);

  Result<Conversation> Converse(const Context& context);

  // These take topic patterns (see topic.h), and fail when the broker refuses one. Of a router all
  // routes are registered, or none.
  Status Subscribe(const Context& context, std::string topic, Subscriber subscriber);
  Status Handle(const Context& context, std::string topic, Handler handler);
  Status Handle(const Context& context, const Router& router);

  // Ends the connection for good, and the context of the subscribers and handlers.
  void Close();

  // Closes, and waits for the subscribers and handlers that are running. Those must not call it.
  void Stop();

 private:
  // A subscription or a handler.
  struct Entry {
    Declaration declaration;
    Subscriber subscriber;
    Handler handler;
  };

  Result<std::shared_ptr<mux::Session>> Dial(const Context& context) const;
  void Reconnect(const Context& context);
  Status Resume(const Context& context, const std::shared_ptr<mux::Session>& session);
  void Serve(const Context& context, mux::Session& session);

  void StartDelivery(std::unique_ptr<mux::Stream> stream);
  bool SpawnDeliveries(std::unique_ptr<mux::Stream> stream);
  void RunDeliveries(const Context& context, std::unique_ptr<mux::Stream> stream);
  std::unique_ptr<mux::Stream> NextDelivery(const Context& context);
  void PassTurn();
  Status Deliver(const Context& context, mux::Stream& stream, MessageReader& delivery);
  Result<std::shared_ptr<const Entry>> Find(Interest interest, const std::string& id);

  Status Register(const Context& context, std::vector<Entry> entries);
  std::shared_ptr<mux::Session> CurrentSession();

  const ClientOptions options_;
  Listeners listeners_;

  std::mutex mutex_;
  std::shared_ptr<mux::Session> session_;              // Null before the first and after Close().
  std::vector<std::shared_ptr<const Entry>> entries_;  // In the order of registration.
  uint64_t last_id_ = 0;
  bool closed_ = false;

  // Deliveries of publications take turns, so that a burst does not become a burst of threads;
  // those that wait for a turn keep their bytes in the session, which bounds them.
  std::mutex deliveries_mutex_;
  std::deque<std::unique_ptr<mux::Stream>> waiting_deliveries_;
  size_t turns_taken_ = 0;
  TaskGroup tasks_;
};

}  // namespace velmor::bus
