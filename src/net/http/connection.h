// The server's side of one connection: request after request, on a thread of the pool while its
// client sends or is served, and in the server's connection table while it waits.

#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "base/context.h"
#include "base/io.h"
#include "net/hang_up_watcher.h"
#include "net/http/body_pace.h"
#include "net/http/connection_table.h"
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
  std::unique_ptr<ConnectionTable> connections;
};

class Connection {
 public:
  // Over TLS when `tls` is given; the handshake comes with the first bytes of the client.
  Connection(ServerState& server, std::unique_ptr<net::Stream> stream,
             std::optional<net::TlsContext> tls);
  ~Connection();  // Leaves the server's connection table.

  // Counts the connection in the server's table. Gives false when it may not come in.
  bool Admit();

  // Serves what the client sends, request after request, while it keeps sending. Gives the time
  // until which the connection may wait for its client without a thread, or none when it is of no
  // more use.
  std::optional<Deadline> Continue();

  // Ends the connection unless it serves a request, and tells whether it did. Any thread may call
  // it.
  bool Shed() const;
  // Whether Shed() would, as far as this moment goes.
  bool MayShed() const { return phase_ == Phase::kStarting; }

  // While the request being served reads its body from the client, how fast that comes (see
  // BodyPace::Rate()); otherwise none. Any thread may call it.
  std::optional<double> BodyRate() const;
  // Ends the connection while it serves a request, for a newcomer when every place is taken: the
  // handler's reads of the body and writes of the reply fail. Tells whether it did. Any thread may
  // call it.
  bool ShedServing() const;

  int Descriptor() const { return stream_->GetDescriptor(); }

 private:
  class Incoming;
  enum class Phase { kStarting, kServing, kShed };
  enum class Next { kRequest, kQuiet, kEnd };

  bool Secure();
  Next AwaitRequest(Duration timeout);
  // Each tells whether the connection may carry another request.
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
  const std::optional<net::TlsContext> tls_;
  BufferedReader input_;
  const std::optional<net::Endpoint> client_;
  // Children of the server's contexts, so that connections do not contend for those.
  const Context accepting_;
  const Context running_;
  const CancelableContext reading_body_;
  // Of the request being served: the end of its read time-out, and how fast its body comes.
  Deadline body_deadline_ = kNoDeadline;
  BodyPace body_pace_;
  std::optional<CancelableContext> client_stays_;
  mutable std::atomic<Phase> phase_ = Phase::kStarting;
};

}  // namespace velmor::http
