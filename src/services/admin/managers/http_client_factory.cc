#include "services/admin/managers/http_client_factory.h"

#include "base/file.h"
#include "net/tls.h"
#include "platform/installation/paths.h"
#include "platform/proxy/proxy_config.h"
#include "services/admin/host/host_paths.h"

namespace velmor::admin {

Result<http::Client> GetHTTPClient(const HTTPClientChoice& choice) {
  return http::Client(TRY(GetHTTPClientOptions(choice)));
}

Result<http::ClientOptions> GetHTTPClientOptions(const HTTPClientChoice& choice,
                                                 http::ClientOptions options) {
  options.timeout = choice.timeout;
  options.keep_cookies = true;
  if (options.reply_limit == 0) options.reply_limit = kPeerReplyLimit;
  if (options.minimum_rate.window <= Duration(0)) options.minimum_rate = kPeerMinimumRate;
  options.redirects = http::RedirectPolicy::kSameHostSecure;
  if (choice.trust_platform_cert) {
    std::string certificate = TRY(ReadFile(installation::CertificateFile(), net::kLargestPemFile),
                                  "failed to read the platform certificate");
    options.tls = TRY(net::TlsContext::ForClient({.additional_roots = std::move(certificate)}));
  }
  // Without a chooser every request goes directly; the process's proxy variables are not read.
  if (choice.with_proxy)
    options.proxy = LoadProxyChooser(ProxyConfFile()).value_or(http::ProxyChooser());
  return options;
}

}  // namespace velmor::admin
