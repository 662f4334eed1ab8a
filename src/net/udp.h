// Datagram sockets.

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/handle.h"
#include "net/address.h"

namespace velmor::net {

// The most that one datagram carries over IPv4.
inline constexpr size_t kMaxDatagramSize = 65507;

// All methods may be called from any thread.
class UdpSocket {
 public:
  struct Datagram {
    std::string_view data;  // Lies in the caller's buffer; what did not fit is lost.
    Endpoint sender;
  };

  // Receives at "host:port". An empty host means every interface; port 0 a free one.
  static Result<UdpSocket> Bind(std::string_view address);

  // Exchanges datagrams with "host:port" alone, by IPv4 if the host has such an address. When
  // nobody listens there, a later Send() or Receive() fails with ECONNREFUSED.
  static Result<UdpSocket> Connect(const Context& context, std::string_view address);

  // Receives what is sent to a multicast `group` on any interface, sharing its port with other
  // programs. Fails when no interface can join it.
  static Result<UdpSocket> JoinGroup(const Endpoint& group);

  // Sends once on every interface, and fails only when none takes it.
  Status SendToGroup(const Context& context, std::string_view data, const Endpoint& group) const;

  Status Send(const Context& context, std::string_view data) const;
  Status SendTo(const Context& context, std::string_view data, const Endpoint& receiver) const;

  // Sends each of `datagrams` as a datagram of its own, in order, many in one system call, and
  // gives how many went: at least one, unless the first cannot be sent, which is the failure.
  Result<size_t> SendSome(const Context& context,
                          std::span<const std::string_view> datagrams) const;

  // Waits for a datagram, and fails when the context ends. One that has already arrived is given
  // even then, so that a receiver which is told to stop can empty the socket.
  Result<Datagram> Receive(const Context& context, std::span<char> buffer) const;

  // Asks the kernel to queue up to `bytes` for this socket; it may grant less.
  void SetReceiveBuffer(int bytes) const;

  uint16_t Port() const;
  std::optional<Endpoint> LocalEndpoint() const;
  int GetDescriptor() const { return socket_.Get(); }

 private:
  explicit UdpSocket(Descriptor socket) : socket_(std::move(socket)) {}

  Descriptor socket_;
};

}  // namespace velmor::net
