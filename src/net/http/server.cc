#include "net/http/server.h"

#include "base/task.h"
#include "net/http/connection.h"

namespace velmor::http {

class Server::Core {
 public:
  Core(Handler handler, ServerOptions options) {
    state_.handler = std::move(handler);
    state_.options = std::move(options);
    state_.held_bodies = std::make_shared<HeldBodies>(state_.options.max_held_bodies);
    state_.accepting = listeners_.GetContext();
    state_.running = connections_.GetContext();
  }

  Status Serve(net::Listener listener, std::optional<net::TlsContext> tls) {
    if (state_.accepting.Done()) return Error("http: Server closed");
    return listeners_.Spawn(
        [this, listener = std::move(listener), tls = std::move(tls)](const Context& context) {
          AcceptConnections(context, listener, tls);
        });
  }

  Status Shutdown(const Context& limit) {
    listeners_.Stop();
    connections_.Wait(limit).Ignore();  // Whether anything is left is all that counts.
    Status outcome = connections_.Size() == 0 ? Status() : limit.Check();
    connections_.Stop();
    return outcome;
  }

  void Close() {
    listeners_.Stop();
    connections_.Stop();
  }

 private:
  void AcceptConnections(const Context& context, const net::Listener& listener,
                         const std::optional<net::TlsContext>& tls) {
    while (true) {
      Result<std::unique_ptr<net::Stream>> stream = listener.Accept(context);
      if (context.Done()) return;
      if (!stream) return state_.Report(stream.error().WithKind(kErrStoppedAccepting));

      const Status started =
          connections_.Spawn([this, stream = std::move(*stream), tls](const Context&) mutable {
            Connection(state_, std::move(stream)).Serve(tls);
          });
      if (!started) state_.Report(started.error());
    }
  }

  ServerState state_;
  TaskGroup connections_;
  TaskGroup listeners_;
};

Server::Server(Handler handler, ServerOptions options)
    : core_(std::make_unique<Core>(std::move(handler), std::move(options))) {}

Server::~Server() = default;

Status Server::Serve(net::Listener listener, std::optional<net::TlsContext> tls) {
  return core_->Serve(std::move(listener), std::move(tls));
}

Result<uint16_t> Server::Listen(std::string_view address, std::optional<net::TlsContext> tls) {
  net::Listener listener = TRY(net::Listener::Tcp(address));
  const uint16_t port = listener.Port();
  TRY(Serve(std::move(listener), std::move(tls)));
  return port;
}

Status Server::Shutdown(const Context& limit) { return core_->Shutdown(limit); }

void Server::Close() { core_->Close(); }

}  // namespace velmor::http
