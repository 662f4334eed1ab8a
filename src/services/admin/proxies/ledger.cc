#include "services/admin/proxies/ledger.h"

#include "base/text.h"
#include "net/address.h"
#include "net/http/reverse_proxy.h"
#include "services/admin/replies/envelope.h"

namespace velmor::admin {
namespace {

void WithholdCredentials(http::Headers& request_headers) {
  request_headers.Remove("Cookie");
  request_headers.Remove("Authorization");
}

void Sandbox(http::Headers& reply_headers) {
  reply_headers.Remove("Set-Cookie");
  reply_headers.Set("Content-Security-Policy", "sandbox");
}

http::Handler Relay(const Access& access, std::string path, std::function<void()> leave_store,
                    LedgerPeer peer) {
  return [&access, path, leave_store = std::move(leave_store),
          peer](http::Request& request) -> Result<http::Response> {
    const std::optional<SignedInUser> user = access.User(request);
    if (!user || user->role != kRoleAdmin) return Envelope::Forbidden().LogPutDirect();
    const std::string host = request.QueryValue("wbs");
    if (host.empty()) {
      return Envelope::Failure(400, kMessageBadRequest).Log(std::string("wbs missing")).PutDirect();
    }
    if (!IsPlainHost(host)) {
      return Envelope::Failure(500, kMessageInternal)
          .Log(fmt::format("parse \"https://{}:{}{}\": invalid host", host, peer.port, path))
          .PutDirect();
    }
    // The ledger may be slow to answer, and nothing below needs the store.
    if (leave_store) leave_store();
    net::TlsContext tls = peer.tls ? *peer.tls : TRY(net::TlsContext::ForClient());
    const http::ReverseProxy proxy({.address = net::JoinHostPort(host, peer.port),
                                    .tls = std::move(tls),
                                    .replace_host = true,
                                    .max_idle_connections = 0,
                                    .edit_request_headers = WithholdCredentials,
                                    .edit_reply_headers = Sandbox});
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

http::Handler LedgerBlocksHandler(const Access& access, std::function<void()> leave_store,
                                  LedgerPeer peer) {
  return Relay(access, "/blockchain/blocks", std::move(leave_store), std::move(peer));
}

http::Handler LedgerIsRunningHandler(const Access& access, std::function<void()> leave_store,
                                     LedgerPeer peer) {
  return Relay(access, "/blockchain/isRunning", std::move(leave_store), std::move(peer));
}

}  // namespace velmor::admin
