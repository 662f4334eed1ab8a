// What the tables of routes in this folder are made of.

#pragma once

#include <string_view>

#include "net/http/router.h"
#include "services/control/bindings/caching_client.h"
#include "services/control/idmap/identifier_map.h"

namespace velmor::control {

// One group of routes, by the refresh of the identifier map that follows them.
struct ProxyRoutes {
  ProxyRoutes(const http::Router& group, IdentifierMap& names)
      : plain(group),
        devices(group.Group("", names.RefreshAfter(IdentifierMap::Scope::kDevices))),
        bindings(group.Group("", names.RefreshAfter(IdentifierMap::Scope::kResources))) {}

  http::Router plain;
  http::Router devices;
  http::Router bindings;
};

// Makes `client` forget its list of bindings after every request but GET, whatever its outcome, and
// before the caller has the reply.
http::Middleware ReloadBindingsAfterChanges(CachingClient& client);

// Logs `error` behind the words of `failure`, and answers 500 with the JSON text "ERR : <error>".
http::Response BareErrorReply(std::string_view failure, const Error& error);

}  // namespace velmor::control
