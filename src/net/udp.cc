#include "net/udp.h"

#include <poll.h>

#include <cerrno>

#include "net/socket.h"

namespace velmor::net {
namespace {

// Repeats the system call `transfer` until it no longer blocks.
template <typename Transfer>
Result<size_t> Persist(const Context& context, int socket, std::string_view operation, short event,
                       Transfer transfer) {
  while (true) {
    const Progress progress = TRY(ProgressOf(transfer(), operation, event));
    if (progress.blocked_on == 0) return progress.count;
    TRY(context.WaitForDescriptor(socket, event));
  }
}

}  // namespace

Result<UdpSocket> UdpSocket::Bind(std::string_view address) {
  return UdpSocket(TRY(OpenBoundSocket(address, SOCK_DGRAM), "listen udp {}", address));
}

Result<UdpSocket> UdpSocket::Connect(const Context& context, std::string_view address) {
  const auto peer = SocketAddress::Of(TRY(ResolveOne(context, address), "dial udp {}", address));
  Descriptor socket = TRY(OpenSocket(peer.Family(), SOCK_DGRAM), "dial udp {}", address);
  SetOption(socket.Get(), SOL_SOCKET, SO_BROADCAST, 1);
  if (connect(socket.Get(), peer.Get(), peer.size) < 0) {
    return SystemError("connect", errno).Wrap("dial udp {}", address);
  }
  return UdpSocket(std::move(socket));
}

Status UdpSocket::Send(const Context& context, std::string_view data) const {
  TRY(Persist(context, socket_.Get(), "write udp", POLLOUT,
              [&] { return send(socket_.Get(), data.data(), data.size(), 0); }));
  return {};
}

Status UdpSocket::SendTo(const Context& context, std::string_view data,
                         const Endpoint& receiver) const {
  const bool is_ipv6 = SocketAddress::LocalOf(socket_.Get()).Family() == AF_INET6;
  const auto address = is_ipv6 ? SocketAddress::OfIpv6(receiver) : SocketAddress::Of(receiver);
  TRY(Persist(context, socket_.Get(), "write udp", POLLOUT, [&] {
    return sendto(socket_.Get(), data.data(), data.size(), 0, address.Get(), address.size);
  }));
  return {};
}

Result<UdpSocket::Datagram> UdpSocket::Receive(const Context& context,
                                               std::span<char> buffer) const {
  SocketAddress sender;
  const size_t size = TRY(Persist(context, socket_.Get(), "read udp", POLLIN, [&] {
    return recvfrom(socket_.Get(), buffer.data(), buffer.size(), 0, sender.Get(), &sender.size);
  }));
  return Datagram{{buffer.data(), size}, sender.ToEndpoint().value_or(Endpoint())};
}

void UdpSocket::SetReceiveBuffer(int bytes) const {
  SetOption(socket_.Get(), SOL_SOCKET, SO_RCVBUF, bytes);
}

uint16_t UdpSocket::Port() const { return LocalPort(socket_.Get()); }

}  // namespace velmor::net
