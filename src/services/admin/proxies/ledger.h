// The two read requests of an administrator that go on to the blockchain ledger service of a hub,
// named by the query parameter "wbs". Any host may be named, by a link too, so the ledger is sent
// none of the client's cookies or authorization, and its reply sets no cookie and is served as a
// sandboxed document, whose scripts cannot act as this service.

#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "net/http/response.h"
#include "net/tls.h"
#include "services/admin/access/access.h"

namespace velmor::admin {

inline constexpr uint16_t kLedgerPort = 29446;

// Where the ledger listens on the host that is named, and whom to trust there: by default the
// system's roots.
struct LedgerPeer {
  uint16_t port = kLedgerPort;
  std::optional<net::TlsContext> tls;
};

// GET "/api/blockchain/blocks" and "/api/blockchain/isRunning". `leave_store`, when given, is
// called once the caller is known and before the ledger is asked: the relay needs the store no
// more, and must not hold a backup or restore back while the ledger answers.
http::Handler LedgerBlocksHandler(const Access& access, std::function<void()> leave_store,
                                  LedgerPeer peer = {});
http::Handler LedgerIsRunningHandler(const Access& access, std::function<void()> leave_store,
                                     LedgerPeer peer = {});

// Whether `host` is a host name or an IP address, and nothing that could move the port or path.
bool IsPlainHost(std::string_view host);

}  // namespace velmor::admin
