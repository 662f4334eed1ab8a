/*
 * Lets an IP address decide by its value, and compares only other text with "localhost".
 */
#include "net/loopback.h"

#include "base/text.h"
#include "net/address.h"

namespace velmor::net {

bool IsLoopbackHost(std::string_view host) {
  const auto address = IpAddress::Parse(host);
  return address ? address->IsLoopback() : EqualsIgnoreCase(host, "localhost");
}

}  // namespace velmor::net
