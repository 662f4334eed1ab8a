// An HTTP/1.1 server. Each connection has a thread, which reads a request, calls the handler and
// writes the reply, so handlers may block and slow clients hold up nobody else.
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
  // From the end of a request's headers to the end of the reply. It stops no handler, but a reply
  // that comes later is not sent.
  Duration write_timeout = kNoTimeout;
  // Between two requests of a connection.
  Duration idle_timeout = 2min;
  // For the TLS handshake and for each request's headers, unless `read_timeout` is shorter.
  Duration header_timeout = 30s;
  size_t max_header_size = 1 << 20;
  // The bound of each request's body, which a route may change (Router::WithBodyLimit), and the
  // room that the bodies read whole by all requests at once share (Request::ReadBody).
  size_t max_body_size = kDefaultMaxBodySize;
  size_t max_held_bodies = kDefaultMaxHeldBodies;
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
