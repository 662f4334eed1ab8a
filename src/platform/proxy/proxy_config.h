// The hub's proxy settings, "proxy.conf", and the chooser that HTTP clients make of them. Wherever
// a path is empty, the installation's own file is meant.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "net/http/client/proxy.h"
#include "value/record.h"

namespace velmor {

// The passwords are in clear here, and encrypted only in the file.
struct ProxyConfig {
  bool http_enable = false;
  std::string http_url;
  std::string http_username;
  std::string http_password;
  bool https_enable = false;
  std::string https_url;
  std::string https_username;
  std::string https_password;
  std::string no_proxy;

  bool operator==(const ProxyConfig&) const = default;

  static constexpr auto kFields = Fields(Field("HTTPProxyEnable", &ProxyConfig::http_enable),
                                         Field("HTTPProxyURL", &ProxyConfig::http_url),
                                         Field("HTTPProxyUsername", &ProxyConfig::http_username),
                                         Field("HTTPProxyPassword", &ProxyConfig::http_password),
                                         Field("HTTPSProxyEnable", &ProxyConfig::https_enable),
                                         Field("HTTPSProxyURL", &ProxyConfig::https_url),
                                         Field("HTTPSProxyUsername", &ProxyConfig::https_username),
                                         Field("HTTPSProxyPassword", &ProxyConfig::https_password),
                                         Field("NoProxy", &ProxyConfig::no_proxy));
};

// A file without "Properties" has both proxies off.
Result<ProxyConfig> LoadProxyConfig(std::string_view path = {});

// Replaces the file in one step; a failure leaves it as it was.
Status SaveProxyConfig(std::string_view path, ProxyConfig config);

// Uses each proxy that is enabled and has an address. Fails when such an address does not parse.
Result<http::ProxyChooser> MakeProxyChooser(const ProxyConfig& config);

// As above, from the file. One that cannot be loaded means no proxy.
Result<http::ProxyChooser> LoadProxyChooser(std::string_view path = {});

// Loads the chooser for the whole process. Only the first call does anything, or can fail.
Status InitGlobalProxy(std::string_view path = {});

// That chooser; until there is one, every request goes directly.
http::ProxyChooser GlobalProxy();

}  // namespace velmor
