/*
 * Walks the system's list of interface addresses and keeps the IPv4 and IPv6 ones, so an interface
 * with several addresses appears once for each.
 */
#include "net/interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/handle.h"
#include "base/text.h"
#include "net/socket.h"

namespace velmor::net {
namespace {

std::optional<Endpoint> EndpointOf(const sockaddr* native) {
  // getifaddrs() gives a null address for an interface that has none.
  if (native == nullptr) return std::nullopt;
  if (native->sa_family != AF_INET && native->sa_family != AF_INET6) return std::nullopt;

  SocketAddress address;
  // The size follows the family, because a plain sockaddr is too small to hold an IPv6 address.
  address.size = native->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  std::memcpy(&address.storage, native, address.size);
  return address.ToEndpoint();
}

}  // namespace

Result<std::vector<InterfaceAddress>> ListInterfaceAddresses() {
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0) return SystemError("getifaddrs", errno);
  // Frees the list on every return, which is why names are copied out of it.
  const Handle<ifaddrs, freeifaddrs> entries(first);

  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
    const std::optional<Endpoint> endpoint = EndpointOf(entry->ifa_addr);
    if (!endpoint) continue;

    // An alias label such as "eth0:1" is cut to "eth0", the name whose index is looked up.
    const std::string name(Cut(entry->ifa_name, ":").before);
    addresses.push_back({.interface_name = name,
                         .interface_index = if_nametoindex(name.c_str()),
                         .up = (entry->ifa_flags & IFF_UP) != 0,
                         .ip = endpoint->ip});
  }
  return addresses;
}

}  // namespace velmor::net
