// Tells this machine from all others by name alone.

#pragma once

#include <string_view>

namespace velmor::net {

// Whether `host`, without port and brackets, is "localhost" or a loopback address.
bool IsLoopbackHost(std::string_view host);

}  // namespace velmor::net
