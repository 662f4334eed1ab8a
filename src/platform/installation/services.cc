/*
 * Works out where a service listens from its table entry and the environment. EnvironmentKeyBase()
 * turns the identifier into the stem of the variable names, the look-ups for port and host fall
 * back to defaults, and Address() and Url() are built from their answers. Nothing is kept, so two
 * calls can differ when the environment changes between them.
 */
#include "platform/installation/services.h"

#include <algorithm>

#include "base/environment.h"
#include "base/numbers.h"
#include "base/text.h"
#include "net/address.h"

namespace velmor::installation {
namespace {

constexpr std::string_view kDefaultHost = "127.0.0.1";

// A capital begins a word unless it is inside a run of capitals, as the T's of "MQTTManager".
bool BeginsWord(std::string_view id, size_t position) {
  if (position == 0 || !IsAsciiUpper(id[position])) return false;
  // In "VelmorMCPServer" the "S" follows a capital but precedes "e", so the result is
  // VELMOR_MCP_SERVER.
  return !IsAsciiUpper(id[position - 1]) ||
         (position + 1 < id.size() && IsAsciiLower(id[position + 1]));
}

uint16_t PortFromEnvironment(std::string_view variable, uint16_t fallback) {
  // Unset, malformed and out-of-range values all end in the fallback.
  return ParseInt<uint16_t>(TrimSpace(GetEnvironment(variable))).value_or(fallback);
}

}  // namespace

std::string Service::EnvironmentKeyBase() const {
  std::string base;
  for (size_t i = 0; i < id.size(); ++i) {
    if (BeginsWord(id, i)) base += '_';
    base += AsciiUpper(id[i]);
  }
  return base;
}

uint16_t Service::Port() const {
  return PortFromEnvironment(EnvironmentKeyBase() + "_PORT", default_port);
}

std::optional<uint16_t> Service::ExtraPort(std::string_view name) const {
  if (!extra_endpoint || extra_endpoint->name != name) return std::nullopt;
  return PortFromEnvironment(fmt::format("{}_{}_PORT", AsciiUpper(name), EnvironmentKeyBase()),
                             extra_endpoint->default_port);
}

std::string Service::Host() const {
  const std::string host(TrimSpace(GetEnvironment(EnvironmentKeyBase() + "_ADDR")));
  if (host.empty()) return std::string(kDefaultHost);
  // The port only completes the endpoint to resolve; just the IP address of the answer is used.
  const auto endpoints = net::Resolve(Context(), net::JoinHostPort(host, default_port));
  if (!endpoints) return std::string(kDefaultHost);

  const auto v4 = std::find_if(endpoints->begin(), endpoints->end(),
                               [](const net::Endpoint& endpoint) { return endpoint.ip.IsV4(); });
  return (v4 != endpoints->end() ? *v4 : endpoints->front()).ip.ToString();
}

std::string Service::Address() const { return net::JoinHostPort(Host(), Port()); }

std::string Service::Url() const { return fmt::format("https://{}/", Address()); }

std::string AutomationListenHost(const Service& service) {
  // Taken as it is, without the trimming and resolving that Host() does.
  const std::string host = GetEnvironment("LISTEN_IP");
  return host.empty() ? service.Host() : host;
}

}  // namespace velmor::installation
