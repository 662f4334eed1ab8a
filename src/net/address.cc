/*
 * Reads, writes and classifies IP addresses and "host:port" texts, and resolves host names. An
 * address is 16 bytes whatever its family, so the checks ask IsV4 first and then read an IPv4
 * address from byte 12 on. Resolve splits its text, reads the port and answers empty hosts and
 * literal addresses at once; only other names reach LookUp, which leaves the blocking call to a
 * task and waits for it no longer than the context allows.
 */
#include "net/address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>

#include "base/handle.h"
#include "base/numbers.h"
#include "base/task.h"
#include "base/text.h"
#include "net/socket.h"

namespace velmor::net {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
constexpr uint8_t kLoopbackNetwork = 127;
// The bytes of an IPv6 address that name its network, and so the host that a client stands for.
constexpr size_t kHostPrefixBytes = 8;

using Endpoints = std::vector<Endpoint>;

// An empty port, as in "host:", is read as 0.
Result<uint16_t> ParsePort(std::string_view text) {
  if (text.empty()) return 0;
  Result<uint16_t> port = ParseInt<uint16_t>(text);
  if (!port) return Errorf("address {}: invalid port", text);
  return port;
}

Result<Endpoints> AskResolver(const std::string& host, uint16_t port) {
  // Without a socket type, getaddrinfo may list the same address once for each type.
  const addrinfo hints{.ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM};
  addrinfo* first = nullptr;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &first);
  const Handle<addrinfo, freeaddrinfo> answers(first);
  // These two codes mean a name without addresses; they go on to the "no such host" below, the
  // same error as for answers that give no endpoint.
  if (code != 0 && code != EAI_NONAME && code != EAI_NODATA) return Error(gai_strerror(code));

  Endpoints endpoints;
  for (const addrinfo* answer = first; answer != nullptr; answer = answer->ai_next) {
    SocketAddress address;
    std::memcpy(&address.storage, answer->ai_addr, answer->ai_addrlen);
    if (std::optional<Endpoint> endpoint = address.ToEndpoint()) {
      // No service was passed to getaddrinfo, so its answers carry no port.
      endpoint->port = port;
      endpoints.push_back(*endpoint);
    }
  }
  if (endpoints.empty()) return Error("no such host");
  return endpoints;
}

// The system's resolver cannot be interrupted, so it runs in a task that may outlive the caller.
Result<Endpoints> LookUp(const Context& context, const std::string& host, uint16_t port) {
  // Owned jointly by the waiting caller and the task, because either may finish first. A failed
  // look-up fills `endpoints` too, and so ends the wait as well.
  struct Answer {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<Result<Endpoints>> endpoints;
  };
  // Never destroyed: a silent name server must not delay the end of the process.
  static TaskGroup& lookups = *std::make_unique<TaskGroup>().release();

  TRY(context.Check());
  // c_str() would end at the NUL, and a shorter name than the given one would be looked up.
  if (Contains(host, '\0')) return Error("no such host");
  const auto answer = std::make_shared<Answer>();
  // Captures copies, since the caller's `host` may be gone while the resolver still works.
  TRY(lookups.Spawn([answer, host, port](const Context&) {
    Result<Endpoints> endpoints = AskResolver(host, port);
    const std::lock_guard lock(answer->mutex);
    answer->endpoints.emplace(std::move(endpoints));
    answer->arrived.notify_one();
  }));

  std::unique_lock lock(answer->mutex);
  // The condition is checked under the lock, so an answer that came before the wait is not missed.
  // When the context ends first, the task later fills an answer that nobody reads.
  TRY(context.Wait(lock, answer->arrived, [&] { return answer->endpoints.has_value(); }));
  return std::move(*answer->endpoints);
}

}  // namespace

IpAddress IpAddress::V4(const std::array<uint8_t, 4>& bytes) {
  // Left uninitialized: the 12 bytes of the prefix and the 4 of the address fill all 16.
  Bytes mapped;
  std::ranges::copy(bytes, std::ranges::copy(kMappedPrefix, mapped.begin()).out);
  return IpAddress(mapped);
}

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  if (Contains(text, '\0')) return std::nullopt;
  // inet_pton needs a terminated text, which a string_view does not promise. The check above keeps
  // a NUL from hiding what follows it.
  const std::string terminated(text);
  if (std::array<uint8_t, 4> bytes{}; inet_pton(AF_INET, terminated.c_str(), bytes.data()) == 1) {
    return V4(bytes);
  }
  if (Bytes bytes{}; inet_pton(AF_INET6, terminated.c_str(), bytes.data()) == 1) {
    return IpAddress(bytes);
  }
  return std::nullopt;
}

bool IsIPv4Text(std::string_view text) {
  return Contains(text, '.') && IpAddress::Parse(text).has_value();
}

bool IsIPv6Text(std::string_view text) {
  return Contains(text, ':') && IpAddress::Parse(text).has_value();
}

bool IsDnsName(std::string_view text) {
  constexpr size_t kLongestLabel = 63;
  constexpr size_t kLongestName = 255;
  if (text.empty() || IpAddress::Parse(text)) return false;
  if (static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                        [](char c) { return c != '.'; })) > kLongestName) {
    return false;
  }
  const auto is_first = [](char c) { return IsAsciiAlphanumeric(c) || c == '_'; };
  // Only one final dot goes: "example.org." passes, while "example.org.." still ends in an empty
  // label and fails.
  if (text.back() == '.') text.remove_suffix(1);
  size_t label_start = 0;
  // Runs one step past the end, so that the last label is closed like those before a dot.
  for (size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && text[at] != '.') {
      const char c = text[at];
      if (at == label_start ? !is_first(c) : !(is_first(c) || c == '-')) return false;
      // The offset counts from 0: the 63rd character has offset 62 and passes, the 64th has 63 and
      // fails.
      if (at - label_start >= kLongestLabel) return false;
      continue;
    }
    if (at == label_start) return false;  // An empty label.
    label_start = at + 1;
  }
  return true;
}

// Only the place of "%" and ":" is checked, not whether the rest is an address.
std::optional<std::string> WithoutIPv6Zone(std::string_view address) {
  const size_t zone = address.rfind('%');
  if (zone == std::string_view::npos) return std::nullopt;
  const size_t colon = address.substr(0, zone).rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::string(address.substr(0, zone));
}

bool IpAddress::IsV4() const {
  return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes_.begin());
}

bool IpAddress::IsLoopback() const {
  if (IsV4()) return bytes_[kMappedPrefix.size()] == kLoopbackNetwork;
  // IPv6 has the single loopback address ::1, unlike the whole 127 network of IPv4.
  return std::memcmp(bytes_.data(), &in6addr_loopback, bytes_.size()) == 0;
}

bool IpAddress::IsGlobalUnicast() const {
  if (IsUnspecified() || IsLoopback()) return false;
  if (IsV4()) {
    const uint8_t first = bytes_[kMappedPrefix.size()];
    const uint8_t second = bytes_[kMappedPrefix.size() + 1];
    const bool link_local = first == 169 && second == 254;
    const bool multicast = first >= 224 && first < 240;
    return !link_local && !multicast && *this != V4({255, 255, 255, 255});
  }
  // The range fe80::/10: the mask keeps the top two bits of the second byte, so fe80 to febf match
  // and fec0 does not.
  const bool link_local = bytes_[0] == 0xFE && (bytes_[1] & 0xC0) == 0x80;
  return !link_local && bytes_[0] != 0xFF;
}

bool IpAddress::IsUnspecified() const { return *this == IpAddress() || *this == V4({}); }

std::string IpAddress::ToString() const {
  char text[INET6_ADDRSTRLEN];
  if (IsV4()) return inet_ntop(AF_INET, &bytes_[kMappedPrefix.size()], text, sizeof(text));
  return inet_ntop(AF_INET6, bytes_.data(), text, sizeof(text));
}

IpAddress ClientHost(const IpAddress& address) {
  // Must come first: the leading 8 bytes of a mapped address are zeros, so clearing the rest would
  // make all IPv4 clients one host.
  if (address.IsV4()) return address;
  IpAddress::Bytes bytes = address.GetBytes();
  std::fill(bytes.begin() + kHostPrefixBytes, bytes.end(), 0);
  return IpAddress(bytes);
}

// Applying it twice changes nothing: "2001:db8::/64" does not parse as an address and is returned
// as it is.
std::string ClientHost(std::string_view address) {
  const std::optional<IpAddress> parsed = IpAddress::Parse(address);
  if (!parsed) return std::string(address);
  if (parsed->IsV4()) return parsed->ToString();
  return ClientHost(*parsed).ToString() + "/64";
}

std::string Endpoint::ToString() const { return JoinHostPort(ip.ToString(), port); }

bool IsHostHeader(std::string_view text) {
  constexpr size_t kLongestPort = 5;
  constexpr int kLastPort = 65535;
  std::string_view host = text;
  // The last colon begins a port in "[::1]:80" and "hub.example.org:80", but not in "[::1]" or
  // "::1", where it belongs to the address.
  if (const size_t colon = text.rfind(':'); colon != std::string_view::npos &&
                                            !text.ends_with(']') &&
                                            (text.starts_with('[') || text.find(':') == colon)) {
    const std::string_view port = text.substr(colon + 1);
    // The checks on length and digits come before std::stoi, which throws on text without a number
    // or out of range; five digits give at most 99999.
    if (port.empty() || port.size() > kLongestPort ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(port)) > kLastPort) {
      return false;
    }
    host = text.substr(0, colon);
  }
  if (host.starts_with('[') && host.ends_with(']')) {
    return IsIPv6Text(host.substr(1, host.size() - 2));
  }
  return IsDnsName(host) || IsIPv4Text(host);
}

Result<HostPort> SplitHostPort(std::string_view address) {
  const auto refuse = [&](std::string_view why) { return Errorf("address {}: {}", address, why); };
  const size_t colon = address.rfind(':');
  // In "[::1]" the last colon lies inside the brackets and separates no port.
  if (colon == std::string_view::npos || address.ends_with(']')) {
    return refuse("missing port in address");
  }

  std::string_view host = address.substr(0, colon);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return refuse("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (Contains(host, ':')) {
    // In "::1:80" nothing tells where the address ends, so such a host needs brackets.
    return refuse("too many colons in address");
  }
  // Catches brackets left inside the host, as in "[[::1]]:80" or "a]b:80".
  if (host.find_first_of("[]") != std::string_view::npos) {
    return refuse("unexpected bracket in address");
  }
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (Contains(host, ':')) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string JoinHostPort(std::string_view host, int port) {
  return JoinHostPort(host, std::to_string(port));
}

Result<Endpoints> Resolve(const Context& context, std::string_view address) {
  const HostPort parts = TRY(SplitHostPort(address));
  const uint16_t port = TRY(ParsePort(parts.port));
  // ":8080" gives the one endpoint "[::]:8080".
  if (parts.host.empty()) return Endpoints{{.port = port}};
  // A literal address needs no resolver, so this path neither starts a task nor waits.
  if (const auto ip = IpAddress::Parse(parts.host)) return Endpoints{{.ip = *ip, .port = port}};
  return TRY(LookUp(context, parts.host, port), "lookup {}", parts.host);
}

}  // namespace velmor::net
