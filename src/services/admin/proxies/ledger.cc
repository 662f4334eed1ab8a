#include "services/admin/proxies/ledger.h"

#include "base/text.h"
#include "net/address.h"
#include "net/http/reverse_proxy.h"
#include "services/admin/replies/envelope.h"

namespace velmor::admin {
namespace {

constexpr uint16_t kLedgerPort = 29446;

http::Handler Relay(const Access& access, std::string path) {
  return [&access, path](http::Request& request) -> Result<http::Response> {
    const std::optional<SignedInUser> user = access.User(request);
    if (!user || user->role != kRoleAdmin) return Envelope::Forbidden().LogPutDirect();
    const std::string host = request.QueryValue("wbs");
    if (host.empty()) {
      return Envelope::Failure(400, kMessageBadRequest).Log(std::string("wbs missing")).PutDirect();
    }
    if (!IsPlainHost(host)) {
      return Envelope::Failure(500, kMessageInternal)
          .Log(fmt::format("parse \"https://{}:{}{}\": invalid host", host, kLedgerPort, path))
          .PutDirect();
    }
    // The ledger's certificate is checked against the system's roots.
    net::TlsContext tls = TRY(net::TlsContext::ForClient());
    const http::ReverseProxy proxy({.address = net::JoinHostPort(host, kLedgerPort),
                                    .tls = std::move(tls),
                                    .replace_host = true,
                                    .max_idle_connections = 0});
    request.SetPath(path);
    return proxy(request);
  };
}

}  // namespace

bool IsPlainHost(std::string_view host) {
  if (net::IpAddress::Parse(host)) return true;
  if (host.empty() || host.size() > 253) return false;
  for (const std::string& label : Split(host, ".")) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (const char c : label) {
      if (!IsAsciiLetter(c) && !IsDigit(c) && c != '-') return false;
    }
  }
  return true;
}

http::Handler LedgerBlocksHandler(const Access& access) {
  return Relay(access, "/blockchain/blocks");
}

http::Handler LedgerIsRunningHandler(const Access& access) {
  return Relay(access, "/blockchain/isRunning");
}

}  // namespace velmor::admin
