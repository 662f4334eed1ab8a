// The way to a broker: TCP, TLS, a WebSocket over either, or a unix socket.

#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/stream.h"
#include "net/websocket/connection.h"

namespace velmor::mqtt {

struct Server {
  // "<url>:<port>", as messages name the broker.
  std::string ToString() const;

  // "host" or "scheme://host". The schemes are tcp and mqtt; ssl, tls, tcps, mqtts and mqtt+ssl;
  // ws and wss, which may have a path; and unix, which has a path and no use for the port.
  std::string url;
  int64_t port = 0;
};

// One thread may read while another writes.
class Transport {
 public:
  // `context` limits the dialling only. `tls` serves the schemes with TLS, and is by default one
  // that trusts the system's roots.
  static Result<std::unique_ptr<Transport>> Dial(const Context& context, const Server& server,
                                                 const std::optional<net::TlsContext>& tls);

  // Waits for at least one byte. The broker's hanging up is the failure kErrEndOfStream.
  Result<size_t> Read(const Context& context, std::span<char> buffer);

  // The context ends only a write that has to wait, for one cut short anywhere else would hang up
  // on the broker in the middle of its own sending. A write that fails closes the transport.
  Status Write(const Context& context, std::string_view data);

  // Ends all present and later reads and writes. Any thread may call it.
  void Close() { stream_->Close(); }

 private:
  std::unique_ptr<net::Stream> stream_;
  std::unique_ptr<websocket::Connection> websocket_;  // Over the stream, if the scheme says so.
};

}  // namespace velmor::mqtt
