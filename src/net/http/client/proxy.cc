#include "net/http/client/proxy.h"

#include <algorithm>
#include <vector>

#include "base/environment.h"
#include "base/numbers.h"
#include "base/text.h"
#include "net/address.h"

namespace velmor::http {
namespace {

constexpr size_t kIpv4Bits = 32;
constexpr size_t kIpv6Bits = 128;

// "intranet.example." names the same host as "intranet.example": the dot that ends a name that is
// fully qualified is dropped, once, before names are compared.
std::string_view WithoutRootDot(std::string_view name) {
  if (name.size() > 1 && name.ends_with('.')) name.remove_suffix(1);
  return name;
}

// Where a request goes.
struct Destination {
  explicit Destination(const net::Url& url)
      : name(AsciiLower(WithoutRootDot(url.Hostname()))),
        address(net::IpAddress::Parse(name)),
        port(url.Port()) {
    if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  }

  bool IsLocal() const { return name == "localhost" || (address && address->IsLoopback()); }

  std::string name;
  std::optional<net::IpAddress> address;
  std::string port;
};

bool SharePrefix(const net::IpAddress& left, const net::IpAddress& right, size_t bits) {
  for (size_t bit = 0; bit < bits; ++bit) {
    const int difference = left.GetBytes()[bit / 8] ^ right.GetBytes()[bit / 8];
    if ((difference & (0x80 >> bit % 8)) != 0) return false;
  }
  return left.IsV4() == right.IsV4();
}

// One entry of the no-proxy list: a range of addresses, or else a domain.
struct Exemption {
  static std::optional<Exemption> Parse(std::string_view entry);
  static std::optional<Exemption> ParseRange(std::string_view address, std::string_view length);

  bool Covers(const Destination& destination) const;

  std::optional<net::IpAddress> address;
  size_t prefix_bits = kIpv6Bits;
  std::string subdomain_suffix;  // With its leading dot.
  bool domain_itself = false;
  std::string port;  // Empty for any.
};

std::optional<Exemption> Exemption::Parse(std::string_view entry) {
  if (const Halves range = Cut(entry, "/"); range.found) {
    return ParseRange(range.before, range.after);
  }

  const net::HostPort parts =
      net::SplitHostPort(entry).value_or(net::HostPort{.host = std::string(entry)});
  if (parts.host.empty()) return std::nullopt;

  std::string_view domain = WithoutRootDot(parts.host);
  if (domain.starts_with("*.")) domain.remove_prefix(1);
  const bool domain_itself = !domain.starts_with('.');
  return Exemption{.address = net::IpAddress::Parse(domain),
                   .subdomain_suffix = (domain_itself ? "." : "") + std::string(domain),
                   .domain_itself = domain_itself,
                   .port = parts.port};
}

std::optional<Exemption> Exemption::ParseRange(std::string_view address, std::string_view length) {
  const std::optional<net::IpAddress> first = net::IpAddress::Parse(address);
  const Result<uint64_t> bits = ParseInt<uint64_t>(length);
  const size_t width = Contains(address, ':') ? kIpv6Bits : kIpv4Bits;
  if (!first || !bits || *bits > width) return std::nullopt;
  return Exemption{.address = first, .prefix_bits = kIpv6Bits - width + *bits};
}

bool Exemption::Covers(const Destination& destination) const {
  if (!port.empty() && port != destination.port) return false;
  if (address || destination.address) {
    return address && destination.address &&
           SharePrefix(*address, *destination.address, prefix_bits);
  }
  return destination.name.ends_with(subdomain_suffix) ||
         (domain_itself && destination.name == subdomain_suffix.substr(1));
}

std::string EnvironmentSetting(const std::string& name) {
  const std::string value = GetEnvironment(name);
  return value.empty() ? GetEnvironment(AsciiLower(name)) : value;
}

std::optional<net::Url> EnvironmentProxy(const std::string& name) {
  const std::string address = EnvironmentSetting(name);
  return address.empty() ? std::nullopt : ToOptional(ParseProxyUrl(address));
}

}  // namespace

Result<net::Url> ParseProxyUrl(std::string_view address, std::string_view username,
                               std::string_view password) {
  const bool bare = !Contains(address, "://");
  net::Url url =
      TRY(net::Url::Parse((bare ? "http://" : "") + std::string(address)), "failed to parse");
  if (!username.empty()) {
    url.user = net::UserInfo{.name = std::string(username)};
    if (!password.empty()) url.user->password = password;
  }
  return url;
}

struct ProxyChooser::Rules {
  std::optional<net::Url> http;
  std::optional<net::Url> https;
  bool exempt_local = true;
  std::vector<Exemption> exemptions;
};

ProxyChooser::ProxyChooser(ProxySettings settings) {
  Rules rules{.http = std::move(settings.http), .https = std::move(settings.https)};
  for (const std::string& item : Split(AsciiLower(settings.no_proxy), ",")) {
    const std::string_view entry = TrimSpace(item);
    if (entry == "*") return;
    if (std::optional<Exemption> exemption = Exemption::Parse(entry)) {
      rules.exemptions.push_back(std::move(*exemption));
    }
  }
  rules_ = std::make_shared<const Rules>(std::move(rules));
}

ProxyChooser ProxyChooser::FromEnvironment() {
  return ProxyChooser({.http = EnvironmentProxy("HTTP_PROXY"),
                       .https = EnvironmentProxy("HTTPS_PROXY"),
                       .no_proxy = EnvironmentSetting("NO_PROXY")});
}

ProxyChooser ProxyChooser::Always(net::Url proxy) {
  ProxyChooser chooser;
  chooser.rules_ =
      std::make_shared<const Rules>(Rules{.http = proxy, .https = proxy, .exempt_local = false});
  return chooser;
}

const net::Url* ProxyChooser::Choose(const net::Url& url) const {
  if (!rules_ || (url.scheme != "http" && url.scheme != "https")) return nullptr;
  const std::optional<net::Url>& proxy = url.scheme == "https" ? rules_->https : rules_->http;
  if (!proxy) return nullptr;

  const Destination destination(url);
  const auto covers = [&](const Exemption& exemption) { return exemption.Covers(destination); };
  if (rules_->exempt_local && destination.IsLocal()) return nullptr;
  return std::ranges::any_of(rules_->exemptions, covers) ? nullptr : &*proxy;
}

}  // namespace velmor::http
