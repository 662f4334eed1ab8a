// A TCP or unix socket that accepts connections.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/handle.h"
#include "net/stream.h"

namespace velmor::net {

// Raises the process's soft limit of open descriptors towards 65,536, as far as the hard limit lets
// it, and gives the limit that holds then. The usual soft limit of 1024 would let a few hundred
// idle clients lock everybody else out. Every listener calls it.
size_t RaiseDescriptorLimit();

// Destroying a listener closes it and removes its socket file.
class Listener {
 public:
  // Listens at "host:port". An empty host means every interface, IPv4 and IPv6; port 0 a free one.
  static Result<Listener> Tcp(std::string_view address);

  // Listens at `path`. A socket file that nobody listens at any more is replaced.
  static Result<Listener> Unix(const std::string& path);

  Listener(Listener&&) noexcept = default;
  Listener& operator=(Listener&&) = delete;
  ~Listener();

  // Waits for a connection, which gets `context` as its own. A shortage of descriptors or memory is
  // waited out.
  Result<std::unique_ptr<Stream>> Accept(const Context& context) const;

  // The bound port; 0 for a unix socket.
  uint16_t Port() const;

 private:
  Listener(Descriptor socket, std::string path);

  Descriptor socket_;
  std::string path_;
};

}  // namespace velmor::net
