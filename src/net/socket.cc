/*
 * Wraps the system's socket calls and converts between endpoints and native addresses, which are
 * kept as raw storage with a size. Sockets opened here never block, so the result of a read or
 * write goes through ProgressOf, which tells having to wait from having failed. Binding takes an
 * address as text, resolves it to one endpoint and opens a socket of that family.
 */
#include "net/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/un.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <span>

namespace velmor::net {
namespace {

constexpr int kKeepAliveSeconds = 30;

// Copies bytes instead of casting pointers, which the aliasing rules forbid. The size must be the
// native type's, as bind takes it for the address's length.
template <typename Native>
SocketAddress FromNative(const Native& native) {
  SocketAddress address;
  std::memcpy(&address.storage, &native, sizeof(native));
  address.size = sizeof(native);
  return address;
}

// Does not look at the family; the caller has to check it first, as ToEndpoint does.
template <typename Native>
Native ToNative(const SocketAddress& address) {
  Native native;
  std::memcpy(&native, &address.storage, sizeof(native));
  return native;
}

Result<Descriptor> Bind(const SocketAddress& address, int type) {
  Descriptor socket = TRY(OpenSocket(address.Family(), type));
  // Lets a restarted server bind while old connections linger in TIME_WAIT.
  if (type == SOCK_STREAM) SetOption(socket.Get(), SOL_SOCKET, SO_REUSEADDR, 1);
  // Lets a socket on "::" take IPv4 connections as well. It has no effect once the socket is
  // bound.
  if (address.Family() == AF_INET6) SetOption(socket.Get(), IPPROTO_IPV6, IPV6_V6ONLY, 0);
  if (bind(socket.Get(), address.Get(), address.size) < 0) return SystemError("bind", errno);
  return socket;
}

}  // namespace

SocketAddress SocketAddress::Of(const Endpoint& endpoint) {
  if (!endpoint.ip.IsV4()) return OfIpv6(endpoint);
  sockaddr_in native{.sin_family = AF_INET, .sin_port = htons(endpoint.port)};
  // An address is held in 16 bytes, and one of IPv4 is the last four of them, already in network
  // order.
  const std::span bytes = std::span(endpoint.ip.GetBytes()).last(sizeof(native.sin_addr));
  std::memcpy(&native.sin_addr, bytes.data(), bytes.size());
  return FromNative(native);
}

SocketAddress SocketAddress::OfIpv6(const Endpoint& endpoint) {
  return FromNative(sockaddr_in6{.sin6_family = AF_INET6,
                                 .sin6_port = htons(endpoint.port),
                                 .sin6_addr = std::bit_cast<in6_addr>(endpoint.ip.GetBytes()),
                                 .sin6_scope_id = endpoint.scope});
}

Result<SocketAddress> SocketAddress::OfPath(const std::string& path) {
  sockaddr_un native{.sun_family = AF_UNIX};
  // The system would end the name at a NUL, or take a leading one for an abstract address, and so
  // bind something else than `path`.
  if (path.empty() || path.find('\0') != std::string::npos) return SystemError("", EINVAL);
  // `>=` leaves room for the final NUL: with the 108 bytes of Linux, the longest path has 107. The
  // copy adds none, but the rest of `native` is zero.
  if (path.size() >= sizeof(native.sun_path)) return SystemError("", ENAMETOOLONG);
  path.copy(native.sun_path, path.size());
  return FromNative(native);
}

SocketAddress SocketAddress::LocalOf(int socket) {
  SocketAddress address;
  // The call reads the size as the room there is and replaces it with the address's length.
  getsockname(socket, address.Get(), &address.size);
  return address;
}

SocketAddress SocketAddress::RemoteOf(int socket) {
  SocketAddress address;
  getpeername(socket, address.Get(), &address.size);
  return address;
}

std::optional<Endpoint> SocketAddress::ToEndpoint() const {
  if (Family() == AF_INET) {
    const auto native = ToNative<sockaddr_in>(*this);
    return Endpoint{IpAddress::V4(std::bit_cast<std::array<uint8_t, 4>>(native.sin_addr)),
                    ntohs(native.sin_port)};
  }
  if (Family() == AF_INET6) {
    const auto native = ToNative<sockaddr_in6>(*this);
    return Endpoint{IpAddress(std::bit_cast<IpAddress::Bytes>(native.sin6_addr)),
                    ntohs(native.sin6_port), native.sin6_scope_id};
  }
  // An address of a Unix socket, for one, has neither IP nor port.
  return std::nullopt;
}

// Must directly follow the system call, before anything else can change errno. An interrupted call
// counts as blocked; if the socket is ready, the wait for `event` ends at once and the call is
// repeated.
Result<Progress> ProgressOf(ssize_t result, std::string_view operation, short event) {
  if (result >= 0) return Progress{.count = static_cast<size_t>(result)};
  if (errno == EAGAIN || errno == EINTR) return Progress{.blocked_on = event};
  return SystemError(operation, errno);
}

Result<Descriptor> OpenSocket(int family, int type) {
  // Setting the flags in the same call leaves no moment in which another thread's fork and exec
  // could inherit the descriptor.
  Descriptor socket(::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return SystemError("socket", errno);
  return socket;
}

Result<Descriptor> OpenBoundSocket(std::string_view address, int type) {
  Endpoint endpoint = TRY(ResolveOne(Context(), address));
  Result<Descriptor> socket = Bind(SocketAddress::Of(endpoint), type);

  const bool lacks_ipv6 = !socket && ErrorNumber(socket.error()) == EAFNOSUPPORT;
  if (!lacks_ipv6 || !endpoint.ip.IsUnspecified()) return socket;
  endpoint.ip = IpAddress::V4({});
  return Bind(SocketAddress::Of(endpoint), type);
}

Result<Endpoint> ResolveOne(const Context& context, std::string_view address) {
  const std::vector<Endpoint> endpoints = TRY(Resolve(context, address));
  const auto found = std::ranges::find_if(endpoints, &IpAddress::IsV4, &Endpoint::ip);
  return found != endpoints.end() ? *found : endpoints.front();
}

void SetOption(int socket, int level, int name, int value) {
  // The result is dropped, so an option that the system refuses does not fail the caller.
  setsockopt(socket, level, name, &value, sizeof(value));
}

void TuneConnection(int socket) {
  // Small writes go out at once instead of waiting for earlier ones to be acknowledged.
  SetOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
  SetOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
  // The first probe goes out after 30 idle seconds, and further ones every 30 seconds. How many
  // may go unanswered is left to the system.
  SetOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveSeconds);
  SetOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveSeconds);
}

uint16_t LocalPort(int socket) {
  // After a bind to port 0 this is the port that the system picked.
  return SocketAddress::LocalOf(socket).ToEndpoint().value_or(Endpoint()).port;
}

}  // namespace velmor::net
