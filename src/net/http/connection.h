// The server's side of one connection: request after request, on the calling thread.

#pragma once

#include <memory>
#include <optional>

#include "base/context.h"
#include "base/io.h"
#include "net/hang_up_watcher.h"
#include "net/http/server.h"
#include "net/stream.h"

namespace velmor::http {

// What the connections of one server share.
struct ServerState {
  void Report(const Error& error) const {
    if (options.report) options.report(error);
  }

  Handler handler;
  ServerOptions options;
  std::shared_ptr<HeldBodies> held_bodies;
  Context accepting;  // Ends when the server begins to stop.
  Context running;    // Ends when the server is closed.
  net::HangUpWatcher hang_ups;
};

class Connection {
 public:
  Connection(ServerState& server, std::unique_ptr<net::Stream> stream);
  ~Connection();

  // Returns when the connection is of no more use.
  void Serve(const std::optional<net::TlsContext>& tls);

 private:
  class Incoming;

  // Each tells whether the connection may carry another request.
  bool AwaitRequest(Duration timeout);
  bool ServeRequest();
  bool Reply(Request& request, Incoming& incoming);

  void Refuse(const Error& error);
  void TakeOver(const Response& response);
  void Linger();
  const Context& WhileClientStays();
  Duration HeaderTimeout() const;
  std::string ClientName() const;

  ServerState& server_;
  const std::unique_ptr<net::Stream> stream_;
  BufferedReader input_;
  const std::optional<net::Endpoint> client_;
  // Children of the server's contexts, so that connections do not contend for those.
  const Context accepting_;
  const Context running_;
  const CancelableContext reading_body_;
  std::optional<CancelableContext> client_stays_;
};

}  // namespace velmor::http
