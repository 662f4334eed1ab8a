/*
 * Accepts connections and serves them without a task for each idle one. A task per listener wraps
 * every accepted stream in a Connection and parks it in the ConnectionTable; the table hands it to
 * Resume(), which runs it as a task until it is finished or parked again. Accepting and serving
 * have separate task groups, so that the first can stop while requests in progress go on. All of
 * them share one ServerState.
 */
#include "net/http/server.h"

#include <algorithm>

#include "base/task.h"
#include "net/http/connection.h"

namespace velmor::http {
namespace {

// Besides its connections, a process needs descriptors for files, its own clients and each
// thread's wake-up event.
ConnectionTable::Limits ConnectionLimits(const ServerOptions& options) {
  // If RaiseDescriptorLimit() gives 1024, a setting of 10000 becomes 512, and 0 becomes 1.
  const size_t total =
      std::clamp<size_t>(options.max_connections, 1, net::RaiseDescriptorLimit() / 2);
  return {.total = total,
          .per_client = std::clamp<size_t>(options.max_client_connections, 1, total)};
}

}  // namespace

class Server::Core {
 public:
  Core(Handler handler, ServerOptions options) {
    // Handler and options are stored first, since the limits below are read from `state_`.
    state_.handler = std::move(handler);
    state_.options = std::move(options);
    state_.held_bodies = std::make_shared<HeldBodies>(state_.options.max_held_bodies);
    state_.connections = std::make_unique<ConnectionTable>(
        ConnectionLimits(state_.options),
        [this](std::unique_ptr<Connection> connection) { Resume(std::move(connection)); });
    state_.accepting = listeners_.GetContext();
    state_.running = connections_.GetContext();
  }

  ~Core() { Close(); }

  Status Serve(net::Listener listener, std::optional<net::TlsContext> tls) {
    if (state_.accepting.Done()) return Error("http: Server closed");
    // The task owns the listener and the TLS context, so the references that AcceptConnections()
    // gets last as long as it runs.
    return listeners_.Spawn(
        [this, listener = std::move(listener), tls = std::move(tls)](const Context& context) {
          AcceptConnections(context, listener, tls);
        });
  }

  Status Shutdown(const Context& limit) {
    // Accepting ends first, so that no new connections join those that are waited for.
    listeners_.Stop();
    if (state_.connections) state_.connections->Close();
    connections_.Wait(limit).Ignore();  // Whether anything is left is all that counts.
    // Taken before Stop() ends whatever is left. An empty group is a success even if the limit has
    // just run out.
    Status outcome = connections_.Size() == 0 ? Status() : limit.Check();
    connections_.Stop();
    return outcome;
  }

  // The destructor runs this again after an explicit Close() or Shutdown(), so each step has to
  // bear repetition.
  void Close() {
    listeners_.Stop();
    if (state_.connections) state_.connections->Close();
    connections_.Stop();
  }

 private:
  void AcceptConnections(const Context& context, const net::Listener& listener,
                         const std::optional<net::TlsContext>& tls) {
    while (true) {
      Result<std::unique_ptr<net::Stream>> stream = listener.Accept(context);
      // Tested before the result, so that an Accept() that fails because of the stop is not
      // reported. Another error ends this listener's loop.
      if (context.Done()) return;
      if (!stream) return state_.Report(stream.error().WithKind(kErrStoppedAccepting));

      auto connection = std::make_unique<Connection>(state_, std::move(*stream), tls);
      if (!connection->Admit()) continue;
      state_.connections->Park(std::move(connection), DeadlineAfter(HeaderTimeout()));
    }
  }

  // On the poller's thread.
  void Resume(std::unique_ptr<Connection> connection) {
    // A task of its own keeps Continue() from holding up the poller. When it returns no deadline,
    // the connection is not parked again and goes with the closure.
    const Status started =
        connections_.Spawn([this, connection = std::move(connection)](const Context&) mutable {
          if (const std::optional<Deadline> quiet_until = connection->Continue()) {
            state_.connections->Park(std::move(connection), *quiet_until);
          }
        });
    if (!started) state_.Report(started.error());
  }

  Duration HeaderTimeout() const {
    return std::min(state_.options.header_timeout, state_.options.read_timeout);
  }

  // Declared before the groups and so destroyed after them, as their tasks use it.
  ServerState state_;
  TaskGroup connections_;
  TaskGroup listeners_;
};

Server::Server(Handler handler, ServerOptions options)
    : core_(std::make_unique<Core>(std::move(handler), std::move(options))) {}

// Defined here because unique_ptr needs the complete Core to delete it.
Server::~Server() = default;

Status Server::Serve(net::Listener listener, std::optional<net::TlsContext> tls) {
  return core_->Serve(std::move(listener), std::move(tls));
}

Result<uint16_t> Server::Listen(std::string_view address, std::optional<net::TlsContext> tls) {
  net::Listener listener = TRY(net::Listener::Tcp(address));
  // Read before the listener is moved into Serve().
  const uint16_t port = listener.Port();
  TRY(Serve(std::move(listener), std::move(tls)));
  return port;
}

Status Server::Shutdown(const Context& limit) { return core_->Shutdown(limit); }

void Server::Close() { core_->Close(); }

}  // namespace velmor::http
