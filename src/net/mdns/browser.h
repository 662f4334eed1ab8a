// Finds services on the local networks by multicast DNS (RFC 6762 and 6763). It needs no daemon,
// and works beside one.

#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "net/mdns/directory.h"
#include "net/udp.h"

namespace velmor::mdns {

class Browser {
 public:
  // Listens on every interface. Fails when neither IPv4 nor IPv6 is to be had.
  static Result<Browser> Open();

  // Asks for a service type such as "_ipp._tcp.local" until an instance is `wanted`. Gives none
  // when the context ends first, and fails when the question cannot be sent at all.
  Result<std::optional<ServiceEntry>> Find(
      const Context& context, std::string_view service,
      const std::function<bool(const ServiceEntry&)>& wanted) const;

 private:
  struct Membership {
    net::Endpoint group;
    net::UdpSocket socket;
  };

  Status Ask(const Context& context, const Directory& directory) const;

  std::vector<Membership> memberships_;
};

}  // namespace velmor::mdns
