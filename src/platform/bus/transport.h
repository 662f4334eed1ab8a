// How clients reach the broker, and the header with which they introduce themselves: a mark, a
// big-endian length and a MessagePack map that holds the client's name.

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "net/listener.h"
#include "net/stream.h"

namespace velmor::bus {

// The installation's socket.
std::string DefaultSocketPath();

struct Address {
  // "unix", "tcp", or for TCP with TLS "tls" or "ssl".
  std::string network = "unix";

  // A socket's path, or "host:port".
  std::string location = DefaultSocketPath();

  // What a broker presents, or a client trusts: by default the system's roots.
  std::optional<net::TlsContext> tls;
};

// Connects to the broker and sends the header.
Result<std::unique_ptr<net::Stream>> Connect(const Context& context, const Address& address,
                                             std::string_view client_name);

// Whatever lies at the path of a unix socket is removed first; its folder must exist.
Result<net::Listener> Listen(const Address& address);

// Completes a connection that was accepted at `address`, and gives the client's name. Fails when
// the header is malformed or does not arrive within ten seconds.
Result<std::string> Greet(net::Stream& connection, const Address& address);

}  // namespace velmor::bus
