// The broker of the message bus. It hands each publication to every matching subscription, and each
// request to the oldest matching handler, whose reply it relays. Bodies are passed on while they
// arrive. What a client has registered lasts as long as its connection. Of a client's streams, at
// most 256 wait for the rest of a message at once; one more is refused with "too many streams:
// 256". Up to 4 MiB are queued for a client; one that takes nothing of what it is sent for 5 s, or
// so little that more waits 5 s for room, is disconnected.
//
//   bus::Broker broker(bus::LoggerListener(logger));
//   TRY(broker.Listen());

#pragma once

#include <cstdint>
#include <memory>

#include "base/task.h"
#include "platform/bus/directory.h"
#include "platform/bus/notices.h"
#include "platform/bus/transport.h"
#include "platform/bus/wire.h"

namespace velmor::bus {

// All methods may be called from any thread. Destroying the broker ends all its connections.
class Broker {
 public:
  explicit Broker(Listener listener = nullptr);

  // Begins to accept clients at one more address, and gives the TCP port; 0 for a unix socket.
  Result<uint16_t> Listen(const Address& address = {});

  // Stops accepting clients. Those that are connected are still served.
  void Close();

 private:
  struct Peer;

  void AcceptClients(const Context& context, const net::Listener& listener, const Address& address);
  void ServeClient(const Context& context, std::unique_ptr<net::Stream> connection,
                   const Address& address);
  struct Relay;
  class ClientWaits;

  // A stream that is `resumed` has had a message served already.
  void StartStream(const std::shared_ptr<const Peer>& peer, std::unique_ptr<mux::Stream> stream,
                   bool resumed = false);
  void RefuseStream(const Peer& peer, mux::Stream& stream);
  Status ServeMessage(const Context& context, const std::shared_ptr<const Peer>& peer,
                      std::unique_ptr<mux::Stream>& stream, MessageReader& message);
  Status Register(const Peer& peer, mux::Stream& stream, const MessageReader& message);
  Status Publish(const Context& context, MessageReader& message);
  bool RequestAtOnce(const std::shared_ptr<const Peer>& peer, std::unique_ptr<mux::Stream>& stream);
  Status Request(const Context& context, const std::shared_ptr<const Peer>& peer,
                 std::unique_ptr<mux::Stream>& stream, MessageReader& message);
  Status PassOnRequest(const Context& context, const std::shared_ptr<const Peer>& peer,
                       std::unique_ptr<mux::Stream>& stream, MessageReader& message,
                       const Delivery& delivery, bool at_once);
  mux::Session::Resumer ReplyResumer(const std::shared_ptr<Relay>& relay);
  void PassOnReply(const std::shared_ptr<Relay>& relay, std::unique_ptr<mux::Stream> reply);
  void RelayReply(Relay& relay, mux::Stream& reply, bool at_once);

  void Inform(const Peer& peer, std::string_view text) const;
  void Report(const Peer& peer, const Error& error) const;

  Listeners listeners_;
  Directory directory_;
  TaskGroup serving_;
  TaskGroup accepting_;
};

}  // namespace velmor::bus
