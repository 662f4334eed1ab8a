// The two read requests of an administrator that go on to the blockchain ledger service of a hub,
// named by the query parameter "wbs".

#pragma once

#include "net/http/response.h"
#include "services/admin/access/access.h"

namespace velmor::admin {

// GET "/api/blockchain/blocks" and "/api/blockchain/isRunning".
http::Handler LedgerBlocksHandler(const Access& access);
http::Handler LedgerIsRunningHandler(const Access& access);

// Whether `host` is a host name or an IP address, and nothing that could move the port or path.
bool IsPlainHost(std::string_view host);

}  // namespace velmor::admin
