#include "net/udp.h"

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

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

// Calls `attempt` with the index of each interface, and succeeds if any call does.
Status OnAnyInterface(const std::function<Status(unsigned index)>& attempt) {
  const Handle<struct if_nameindex, if_freenameindex> interfaces(if_nameindex());
  if (!interfaces) return SystemError("list interfaces", errno);

  Status outcome = Error("no network interface");
  for (const struct if_nameindex* entry = interfaces.get(); entry->if_index != 0; ++entry) {
    Status attempted = attempt(entry->if_index);
    if (!outcome) outcome = std::move(attempted);
  }
  return outcome;
}

template <typename Option>
Status SetGroupOption(int socket, int level, int name, const Option& option) {
  if (setsockopt(socket, level, name, &option, sizeof(option)) == 0) return {};
  return SystemError("setsockopt", errno);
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

Result<UdpSocket> UdpSocket::JoinGroup(const Endpoint& group) {
  const bool is_ipv4 = group.ip.IsV4();
  const auto local = SocketAddress::Of({is_ipv4 ? IpAddress::V4({}) : IpAddress(), group.port});
  Descriptor socket = TRY(OpenSocket(local.Family(), SOCK_DGRAM));
  SetOption(socket.Get(), SOL_SOCKET, SO_REUSEADDR, 1);
  if (!is_ipv4) SetOption(socket.Get(), IPPROTO_IPV6, IPV6_V6ONLY, 1);
  if (bind(socket.Get(), local.Get(), local.size) < 0) return SystemError("bind", errno);

  TRY(OnAnyInterface([&](unsigned index) {
        return SetGroupOption(socket.Get(), is_ipv4 ? IPPROTO_IP : IPPROTO_IPV6, MCAST_JOIN_GROUP,
                              group_req{index, SocketAddress::Of(group).storage});
      }),
      "join {}", group.ToString());
  return UdpSocket(std::move(socket));
}

Status UdpSocket::SendToGroup(const Context& context, std::string_view data,
                              const Endpoint& group) const {
  return OnAnyInterface([&](unsigned index) -> Status {
    const ip_mreqn by_index{.imr_ifindex = static_cast<int>(index)};
    TRY(group.ip.IsV4() ? SetGroupOption(socket_.Get(), IPPROTO_IP, IP_MULTICAST_IF, by_index)
                        : SetGroupOption(socket_.Get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, index));
    return SendTo(context, data, group);
  });
}

Status UdpSocket::Send(const Context& context, std::string_view data) const {
  TRY(Persist(context, socket_.Get(), "write udp", POLLOUT,
              [&] { return send(socket_.Get(), data.data(), data.size(), 0); }));
  return {};
}

Result<size_t> UdpSocket::SendSome(const Context& context,
                                   std::span<const std::string_view> datagrams) const {
  // The most that the kernel takes in one call.
  constexpr size_t kMaxMessages = 1024;
  const size_t count = std::min(datagrams.size(), kMaxMessages);
  std::vector<iovec> pieces(count);
  std::vector<mmsghdr> messages(count);
  for (size_t index = 0; index < count; ++index) {
    pieces[index] = {const_cast<char*>(datagrams[index].data()), datagrams[index].size()};
    messages[index].msg_hdr.msg_iov = &pieces[index];
    messages[index].msg_hdr.msg_iovlen = 1;
  }
  return Persist(context, socket_.Get(), "write udp", POLLOUT, [&] {
    return sendmmsg(socket_.Get(), messages.data(), static_cast<unsigned>(count), 0);
  });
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

std::optional<Endpoint> UdpSocket::LocalEndpoint() const {
  return SocketAddress::LocalOf(socket_.Get()).ToEndpoint();
}

}  // namespace velmor::net
