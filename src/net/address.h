// IP addresses, "host:port" texts and name look-up.

#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace velmor::net {

// An IPv4 or IPv6 address. An IPv4 address is held in, and equals, its IPv4-mapped IPv6 form.
class IpAddress {
 public:
  using Bytes = std::array<uint8_t, 16>;

  // The unspecified address "::".
  IpAddress() = default;
  explicit IpAddress(const Bytes& bytes) : bytes_(bytes) {}
  static IpAddress V4(const std::array<uint8_t, 4>& bytes);

  // Reads dotted decimal or IPv6 text, without brackets or zone.
  static std::optional<IpAddress> Parse(std::string_view text);

  bool IsV4() const;
  bool IsLoopback() const;
  // Neither unspecified, loopback, link-local, multicast nor the limited broadcast; private
  // ranges count.
  bool IsGlobalUnicast() const;
  bool IsUnspecified() const;

  // In network order; those of an IPv4 address are the last four.
  const Bytes& GetBytes() const { return bytes_; }
  std::string ToString() const;

  auto operator<=>(const IpAddress&) const = default;

 private:
  Bytes bytes_{};
};

// The host that a client's address stands for, wherever clients are counted, paced or bounded: an
// IPv4 address is itself, and an IPv6 address its /64 network (the rest of it zeros), since a host
// there may take any address of its network whenever it likes.
IpAddress ClientHost(const IpAddress& address);
// The same as a text: "192.0.2.7", or "2001:db8::/64" for any address of that network. A text that
// is no IP address, such as the empty client of a unix socket, stays as it is.
std::string ClientHost(std::string_view address);

// One end of a TCP or UDP exchange.
struct Endpoint {
  IpAddress ip;
  uint16_t port = 0;
  uint32_t scope = 0;  // The interface of a link-local IPv6 address.

  // "127.0.0.1:80" or "[::1]:80".
  std::string ToString() const;

  bool operator==(const Endpoint&) const = default;
};

struct HostPort {
  std::string host;  // Without brackets; may be empty.
  std::string port;  // Not checked.
};

// Splits "host:port" or "[host]:port". Fails when the port or a bracket is missing.
Result<HostPort> SplitHostPort(std::string_view address);

// The reverse: a host that holds a colon is put in brackets.
std::string JoinHostPort(std::string_view host, std::string_view port);
std::string JoinHostPort(std::string_view host, int port);

// Whether `text` is an IP address written with a dot (IPv4, also inside IPv6) or with a colon
// (IPv6). Neither takes brackets or a zone.
bool IsIPv4Text(std::string_view text);
bool IsIPv6Text(std::string_view text);

// Whether `text` can name a host in DNS: labels of ASCII letters, digits, "_" and "-" between dots,
// each beginning with a letter, digit or "_" and at most 63 long, perhaps one final "." or "_", at
// most 255 characters besides the dots, and no IP address.
bool IsDnsName(std::string_view text);

// Whether `text` can stand in an HTTP Host header: a DNS name, an IPv4 address or an IPv6 address
// in brackets, perhaps followed by ":" and a port of 0 to 65535.
bool IsHostHeader(std::string_view text);

// "fe80::1" for "fe80::1%eth0"; none when there is no "%" after a ":".
std::optional<std::string> WithoutIPv6Zone(std::string_view address);

// The endpoints of "host:port", at least one, in the system's order of preference. An empty host
// is the unspecified address. Returns when the context ends even if a name server keeps silent.
Result<std::vector<Endpoint>> Resolve(const Context& context, std::string_view address);

}  // namespace velmor::net
