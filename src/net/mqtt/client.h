// A client of an MQTT broker. It speaks version 3.1.1, and 3.1 to a broker that refuses that.
//
//   const auto client = TRY(mqtt::Client::Create({.server = {"mqtts://broker.example", 8883}}));
//   TRY(client->Connect(context));
//   TRY(client->Publish(context, {.topic = "hall/lamp", .payload = "on", .qos = 1}));

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "net/mqtt/message.h"
#include "net/mqtt/transport.h"

namespace velmor::mqtt {

inline constexpr ErrorKind kErrTimeout{"wait token timeout"};
inline constexpr ErrorKind kErrConnectionLost{"connection lost"};

// The longest message that a client takes from its broker unless told otherwise, its topic and the
// rest of its packet included.
inline constexpr size_t kDefaultMaxMessageSize = size_t{1} << 20;

struct ClientOptions {
  Server server;
  std::string client_id;  // When empty, NewClientId() is taken.
  bool clean_session = true;

  // Asked before every attempt to connect. See also net/mqtt/credentials.h.
  std::function<Result<Login>()> login;
  std::optional<net::TlsContext> tls;

  // For each Connect(), Subscribe() and Publish(), which then fail with kErrTimeout. It is rounded
  // up to quarters of a second, and zero is no limit. Connecting never takes more than 30 seconds.
  Duration timeout = 0s;

  // A ping goes out at each `keep_alive`, and is to be answered within `ping_timeout`.
  Duration keep_alive = 30s;
  Duration ping_timeout = 10s;

  // Called for one message at a time, in order of arrival. It may take long, but must return at
  // once when its context ends, which is when Disconnect() begins. A failure ends the connection. A
  // message of QoS 1 is acknowledged only after a success, so a kept session brings it again; one
  // of another QoS comes only this once, and may come with a context that has ended.
  std::function<Status(const Context& context, Message message)> on_message =
      [](const Context& /*context*/, const Message& /*message*/) { return Status(); };

  // A message from the broker whose packet is longer is dropped unread, as a broker drops one past
  // its own limit: acknowledged, so that it does not come again, and never handed on. Zero stands
  // for the default. Any other packet that long ends the connection.
  size_t max_message_size = kDefaultMaxMessageSize;
  // Told the size of each message dropped so.
  std::function<void(size_t packet_size)> on_dropped = [](size_t /*packet_size*/) {};

  Clock* clock = &Clock::System();  // For the waits of Reconnect().
};

// 22 random hexadecimal digits, which is short enough for any broker.
std::string NewClientId();

class Connection;
class Session;

// For one thread at a time. Destroying it disconnects.
class Client {
 public:
  // Opens nothing yet.
  static Result<std::unique_ptr<Client>> Create(ClientOptions options);

  Client(ClientOptions options, std::unique_ptr<Session> session);
  ~Client();

  // Makes one attempt. A connection that there was before is ended.
  Status Connect(const Context& context);

  // Tries after 1, 2, 4 ... and at most 600 seconds, until it succeeds or the context ends.
  Status Reconnect(const Context& context);

  // Waits for the broker's consent, which holds for the present connection. Fails with
  // kErrConnectionLost when that ends first. The time-out begins anew while messages are coming in.
  Status Subscribe(const Context& context, const std::string& filter, int qos);

  // Waits for the acknowledgement that the message's QoS calls for. A lost connection is made anew,
  // and an unacknowledged message is sent again.
  Status Publish(const Context& context, const Message& message);

  // Waits until the connection is lost (kErrConnectionLost) or the context ends, and tells why.
  Error AwaitLoss(const Context& context);

  // Takes a quarter of a second at most, in which the handler may still be given messages.
  void Disconnect();

 private:
  // Runs `operation` within the time-out of the options.
  Status Limited(const Context& context, const std::function<Status(const Context&)>& operation);

  Status Open(const Context& context);
  Status AwaitConsent(const Context& context, int id);
  Status Deliver(const Context& context, const Message& message);

  const ClientOptions options_;
  const std::unique_ptr<Session> session_;
  std::unique_ptr<Connection> connection_;  // Null while there is none.
};

}  // namespace velmor::mqtt
