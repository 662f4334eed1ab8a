// Hands requests on to another server, and its replies back, as streams and with no overall limit
// of time. A request body passes up to the request's bound (Request::BodyLimit()), and one past it
// is answered 413, so that a route that relays uploads raises its bound to what its peer takes.
//
// Method, path, query, headers and body pass as they are, but for the hop-by-hop headers and the
// client's address, which is added to "X-Forwarded-For". No redirect is followed and no body
// decoded. Protocol upgrades pass through. The peer's connection is dropped when the client leaves.

#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/http/headers.h"
#include "net/http/response.h"
#include "net/tls.h"

namespace velmor::http {

struct ReverseProxyOptions {
  // The peer, as "host:port".
  std::string address;
  // Absent for plain HTTP. The certificate is checked against the host of `address`.
  std::optional<net::TlsContext> tls;
  // Whether "Host" becomes `address`, or stays as the client sent it.
  bool replace_host = false;
  // With more clients at once than this, some of their requests pay for a new connection.
  size_t max_idle_connections = 64;
  // The requests relayed at once, one more is answered 503. The peer counts all the proxy's
  // connections as those of one client, the address that the proxy dials from, which on this host
  // every other program shares: the default keeps well below the server's bound of connections from
  // one address (256), so that the proxy's clients, however many, leave the rest of the host room.
  size_t max_exchanges = 128;
  // Of those, what one client holds at once, the host of RelayedClient() (net::ClientHost(): an
  // IPv6 client is its /64): its requests past it wait in a line of their own, as many as its
  // share, and a seat that comes free goes to the next line in turn, so that one client that
  // stalls its requests leaves the others theirs. A request that finds every seat taken, or every
  // seat of its client, first cuts short the relayed request whose body comes slowest of those
  // (Request::BodyRate()), which is answered 502; one that waits longer than `seat_wait`, or finds
  // its line full, is answered 503.
  size_t max_exchanges_of_one_client = 32;
  Duration seat_wait = 10s;
  Duration idle_timeout = 90s;
  // Is told why a request was answered 502; by default that goes to the standard error output.
  std::function<void(const Error&)> report;
  // When set, each changes the headers that go on to the peer, and those of the peer's reply that
  // go back to the client: what of the client's credentials the peer may see, and what of its
  // reply it may set for the client. The framing and hop-by-hop headers are the proxy's own.
  std::function<void(Headers&)> edit_request_headers;
  std::function<void(Headers&)> edit_reply_headers;
};

// A cheap handle, and itself a Handler: copies share their idle connections. Any number of threads
// may call it.
class ReverseProxy {
 public:
  explicit ReverseProxy(ReverseProxyOptions options);

  // Forwards `request` under its present path (see Request::SetPath). Answers 502 without a body
  // when the peer cannot be reached or its reply cannot be read, 413 when the body passes its
  // bound before the peer has answered, and 503 when it finds no place among the requests relayed
  // at once (`max_exchanges`, `max_exchanges_of_one_client`) in time.
  Response operator()(Request& request) const;

 private:
  class Peer;
  class Exchange;

  class Slot;

  Result<Response> Forward(Request& request, const std::shared_ptr<Slot>& slot) const;

  std::shared_ptr<Peer> peer_;
};

}  // namespace velmor::http
