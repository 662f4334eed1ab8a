// An HTTP/1.1 server. A connection whose client is sending or being served has a thread, which
// reads the request, calls the handler and writes the reply, so handlers may block and slow
// clients hold up nobody else. A connection that waits for its client's first bytes, or for its
// next request, waits without a thread, in one poller for the whole server.
//
// Every wait for a client is bounded, whatever the options: the handshake and each request's
// headers by `header_timeout` (30 s), a body by `body_stall_timeout` (30 s without a byte), by
// `body_least_rate` (1 KiB in each 30 s of waiting for it) and by `read_timeout` if that is set, a
// reply by `reply_stall_timeout` (30 s in which the client takes no byte, which holds for streamed
// replies and connections taken over too) and by `write_timeout` if that is set, a connection
// between requests by `idle_timeout` (2 min). A route that streams, or that takes the connection
// over, bounds its own waits for anything else. Connections are bounded in all and for each client
// host, an IPv6 client by its /64 (`max_connections`, `max_client_connections`).
//
//   http::Server server(router, {.read_timeout = 15s, .write_timeout = 60s, .idle_timeout = 60s});
//   TRY(server.Listen(":8443", TRY(net::TlsContext::Presenting(certificate_file, key_file))));
//   context.Wait();
//   TRY(server.Shutdown(Context().WithTimeout(5s)));

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/processor_bound.h"
#include "net/http/body_pace.h"
#include "net/http/response.h"
#include "net/listener.h"
#include "net/tls.h"

namespace velmor::http {

inline constexpr Duration kNoTimeout = Duration::max();

// Given to ServerOptions::report when a listener has failed for good: the server accepts no more
// connections on it.
inline constexpr ErrorKind kErrStoppedAccepting{"http: no longer accepting connections"};

struct ServerOptions {
  // From the first byte of a request to the last of its body.
  Duration read_timeout = kNoTimeout;
  // How long a read of a request's body may wait for the next byte: a body may take as long as it
  // needs as long as it keeps coming, so that a large upload over a slow link still arrives.
  Duration body_stall_timeout = 30s;
  // And once a body has begun, however it keeps coming, at least this much in each window of
  // waiting for it: a client that trickles a byte now and then is a client that stalls.
  LeastRate body_least_rate;
  // From the end of a request's headers to the end of the reply. It stops no handler, but a reply
  // that comes later is not sent.
  Duration write_timeout = kNoTimeout;
  // How long a write of a reply may wait for the client to take the next byte. A reply may take as
  // long as the client needs to read it as long as it keeps reading; one that stops reading frees
  // its connection, and the thread that serves it, after this long.
  Duration reply_stall_timeout = 30s;
  // Between two requests of a connection.
  Duration idle_timeout = 2min;
  // For the TLS handshake and for each request's headers, unless `read_timeout` is shorter. It
  // also bounds the wait for a new connection's first bytes, and for its first request after the
  // handshake.
  Duration header_timeout = 30s;
  // Connections at once, in all and from one client host (net::ClientHost(): an IPv6 client is
  // its /64, and the clients of unix sockets count as one). A new connection past either bound
  // takes the place of one that serves no request: one that waits for its client, is in its
  // handshake or sends its headers, of the same client when its own bound is reached, else of any,
  // oldest first. When every one of those is serving a request, it takes the place of the one
  // whose request's body comes slowest (BodyPace::Rate()); when none is reading a body, the new
  // one is closed at once. The total is also kept below half the descriptors that the process may
  // open.
  size_t max_connections = 2048;
  size_t max_client_connections = 256;
  size_t max_header_size = 1 << 20;
  // The bound of each request's body, which a route may change (Router::WithBodyLimit), and the
  // room that the bodies read whole by all requests at once share (Request::ReadBody).
  size_t max_body_size = kDefaultMaxBodySize;
  size_t max_held_bodies = kDefaultMaxHeldBodies;
  // The processor time that a handler may spend on its own thread (base/processor_bound.h): past
  // it every check of a context there fails with kErrProcessorTimeExceeded, answered 503.
  Duration processor_bound = kRequestProcessorBound;
  // Is told of failures that no reply shows: handshakes, replies broken off, a listener that ends.
  // Called from many threads.
  std::function<void(const Error&)> report;
};

// All methods may be called from any thread; a handler must not stop its own server.
class Server {
 public:
  // A handler's error or exception is answered with DefaultErrorResponse().
  explicit Server(Handler handler, ServerOptions options = {});
  ~Server();  // Closes.

  // Serves the connections of `listener` in the background, over TLS when `tls` is given. A server
  // may have any number of listeners.
  Status Serve(net::Listener listener, std::optional<net::TlsContext> tls = std::nullopt);

  // Serves a new TCP listener (see Listener::Tcp), and gives its port.
  Result<uint16_t> Listen(std::string_view address,
                          std::optional<net::TlsContext> tls = std::nullopt);

  // Closes the listeners and the idle connections, and waits for the requests in progress. When
  // `limit` ends first, it closes the server and gives that context's error.
  Status Shutdown(const Context& limit = {});

  // Ends every connection and every request's context, and waits for the handlers to return.
  void Close();

 private:
  class Core;

  std::unique_ptr<Core> core_;
};

}  // namespace velmor::http
