// The socket calls that streams, listeners and datagram sockets share. Private to this folder.

#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/handle.h"
#include "base/result.h"
#include "net/address.h"

namespace velmor::net {

// An address in the kernel's form.
struct SocketAddress {
  static SocketAddress Of(const Endpoint& endpoint);
  static SocketAddress OfIpv6(const Endpoint& endpoint);  // An IPv4 address in its mapped form.
  static Result<SocketAddress> OfPath(const std::string& path);
  static SocketAddress LocalOf(int socket);
  static SocketAddress RemoteOf(int socket);

  // Absent unless this is an IP address.
  std::optional<Endpoint> ToEndpoint() const;

  int Family() const { return storage.ss_family; }
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&storage); }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }

  sockaddr_storage storage{};
  socklen_t size = sizeof(storage);
};

// How far a call on a non-blocking socket came.
struct Progress {
  size_t count = 0;
  short blocked_on = 0;  // The poll(2) event to wait for before trying again, or 0 when done.
};

// Reads the result of a recv(2) or send(2), and errno.
Result<Progress> ProgressOf(ssize_t result, std::string_view operation, short event);

// A non-blocking socket that child processes do not inherit.
Result<Descriptor> OpenSocket(int family, int type);

// Such a socket, bound to "host:port". An empty host is every interface, IPv4 and IPv6.
Result<Descriptor> OpenBoundSocket(std::string_view address, int type);

// The endpoint to use where only one can be: the first by IPv4, or else the first.
Result<Endpoint> ResolveOne(const Context& context, std::string_view address);

// For options that only tune a socket, so that a refusal does not matter.
void SetOption(int socket, int level, int name, int value);

// Makes a TCP connection send at once, and notice a peer that has vanished.
void TuneConnection(int socket);

uint16_t LocalPort(int socket);

}  // namespace velmor::net
