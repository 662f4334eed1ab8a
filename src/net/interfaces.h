// The IP addresses of this machine's network interfaces.

#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "net/address.h"

namespace velmor::net {

struct InterfaceAddress {
  std::string interface_name;  // "eth0", also for an address of the alias "eth0:1".
  unsigned interface_index = 0;
  bool up = false;
  IpAddress ip;
};

// In the system's order, with those of the loopback.
Result<std::vector<InterfaceAddress>> ListInterfaceAddresses();

}  // namespace velmor::net
