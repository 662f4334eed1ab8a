// Which proxy, if any, a request goes through.

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/url.h"

namespace velmor::http {

// Reads the address of a proxy; one without "://" is an HTTP proxy. A `username` that is not empty
// replaces the credentials in the address. Fails with "failed to parse: ...".
Result<net::Url> ParseProxyUrl(std::string_view address, std::string_view username = {},
                               std::string_view password = {});

struct ProxySettings {
  // The proxies for "http" and "https" URLs. Neither stands in for the other.
  std::optional<net::Url> http;
  std::optional<net::Url> https;

  // What is reached directly, separated by commas: "*" for everything, an IP address, a range in
  // CIDR notation, a domain with its subdomains, or after a leading "." the subdomains alone. An
  // address or a domain may be limited to one port by ":port".
  std::string no_proxy;
};

// Immutable, cheap to copy and safe to share between threads.
class ProxyChooser {
 public:
  // Sends everything directly.
  ProxyChooser() = default;

  // Follows `settings`, except that "localhost" and loopback addresses are always reached directly.
  explicit ProxyChooser(ProxySettings settings);

  // Follows HTTP_PROXY, HTTPS_PROXY and NO_PROXY, or the same in lower case.
  static ProxyChooser FromEnvironment();

  // Sends everything through `proxy`, even to the loopback.
  static ProxyChooser Always(net::Url proxy);

  // The proxy for `url`, or null. It lives as long as this chooser.
  const net::Url* Choose(const net::Url& url) const;

 private:
  struct Rules;

  std::shared_ptr<const Rules> rules_;
};

}  // namespace velmor::http
