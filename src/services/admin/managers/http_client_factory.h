// The HTTP clients of the service's outgoing calls: to the control manager, the cloud account
// service, a main coordinator and an ACME authority. Every one of them reads at most
// kPeerReplyLimit of a reply into memory, gives up on a body that comes slower than
// kPeerMinimumRate, and follows a redirect only to the same host over HTTPS.

#pragma once

#include "base/duration.h"
#include "base/result.h"
#include "net/http/client/client.h"

namespace velmor::admin {

inline constexpr size_t kPeerReplyLimit = 16 << 20;
inline constexpr http::MinimumRate kPeerMinimumRate{.bytes = 1024,
                                                    .window = std::chrono::seconds(30)};

struct HTTPClientChoice {
  // Trusts the platform certificate beside the system's roots, as the hub's own managers present.
  bool trust_platform_cert = false;
  // Goes through the proxy that the hub's "proxy.conf" chooses for each URL; a file that cannot be
  // loaded means no proxy. Without it no proxy is used, whatever the environment says.
  bool with_proxy = false;
  // For each whole request; zero is no limit.
  Duration timeout{0};
};

// A new client with connections and an in-memory cookie jar of its own. Fails only when the
// platform certificate, which the choice trusts, cannot be read.
Result<http::Client> GetHTTPClient(const HTTPClientChoice& choice);

// The options of such a client, over `base`: its own trust, if it names any, stays unless the
// choice trusts the platform certificate, and so do a reply limit and a minimum rate that it sets.
Result<http::ClientOptions> GetHTTPClientOptions(const HTTPClientChoice& choice,
                                                 http::ClientOptions base = {});

}  // namespace velmor::admin
