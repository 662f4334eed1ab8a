// A connection over TCP or a unix socket, with or without TLS, whose every wait can be cancelled.
//
//   const auto stream = TRY(net::Dial(context, "mail.example:587"));
//   TRY(stream->Write("STARTTLS\r\n"));
//   ...
//   TRY(stream->ConnectTls(TRY(net::TlsContext::ForClient()), "mail.example"));

#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/handle.h"
#include "base/io.h"
#include "net/address.h"
#include "net/tls.h"

namespace velmor::net {

inline constexpr ErrorKind kErrClosed{"use of closed network connection"};

class TlsSession;
struct Progress;

// One thread may read while another writes. A wait ends with the error of the stream's context, or
// with kErrDeadlineExceeded ("i/o timeout") at its direction's deadline. A read that ended so may
// be tried again; after a failed write the stream is of no more use. SIGPIPE is never raised.
class Stream final : public Reader, public Writer {
 public:
  // Takes over a connected, non-blocking socket.
  Stream(const Context& context, Descriptor socket);
  ~Stream() override;

  Result<size_t> Read(std::span<char> buffer) override;
  Status Write(std::string_view data) override;

  // These belong to the direction's own thread: they do not affect a wait that has begun.
  void SetContext(const Context& context);
  void SetReadContext(const Context& context) { read_.context = context; }
  void SetWriteContext(const Context& context) { write_.context = context; }
  const Context& GetContext() const { return write_.context; }
  void SetDeadline(Deadline deadline);
  void SetReadDeadline(Deadline deadline) { read_.deadline = deadline; }
  void SetWriteDeadline(Deadline deadline) { write_.deadline = deadline; }
  // How long a write may wait for the peer to take its next byte, however long the write takes in
  // all: a peer that reads slowly is served, one that stopped reading ends the write.
  void SetWriteStallTimeout(Duration timeout) { write_.stall_timeout = timeout; }

  // Tells the stream that the peer is not expected to have sent anything yet, as when it waits for
  // an answer just written: the next read waits for the socket before it tries, which spares a try
  // that would find nothing. A read of bytes that are there already costs one call more. It belongs
  // to the reading thread.
  void ExpectQuiet() { expects_quiet_ = true; }

  // Writes what can be written without waiting, and gives its size. The next write must begin with
  // the rest.
  Result<size_t> TryWrite(std::string_view data);

  // As Write(), but the context and the deadline end only a write that has to wait: what the socket
  // takes at once is written even after they have ended.
  Status WriteEagerly(std::string_view data);

  // Each runs a TLS handshake, as a read, after which all bytes are encrypted. The server's
  // certificate must be valid for `server_name`, a host name or an IP address.
  Status ConnectTls(const TlsContext& tls, std::string_view server_name);
  Status AcceptTls(const TlsContext& tls);
  bool IsSecure() const { return tls_ != nullptr; }

  // Tells the peer that nothing more will be written. Reading goes on.
  void CloseWrite();

  // Ends the connection, and with kErrClosed all present and later reads and writes. Any thread may
  // call it. Destroying the stream closes it too.
  void Close();

  // Whether the connection is open and nothing waits to be read. It never blocks.
  bool IsQuiet();

  // Absent for a unix socket.
  std::optional<Endpoint> LocalEndpoint() const;
  std::optional<Endpoint> RemoteEndpoint() const;

  int GetDescriptor() const { return socket_.Get(); }

 private:
  struct Limits {
    Context context;
    Deadline deadline = kNoDeadline;
    Duration stall_timeout = Duration::max();
  };

  template <typename Attempt>
  Result<size_t> Persist(const Limits& limits, Attempt attempt);
  Result<Progress> WriteOnce(std::string_view data);
  Status Handshake(std::unique_ptr<TlsSession> session);

  Descriptor socket_;
  std::unique_ptr<TlsSession> tls_;
  Limits read_;
  Limits write_;
  bool expects_quiet_ = false;
  std::atomic<bool> closed_ = false;
};

struct DialOptions {
  // For the name look-up and the connection together.
  Duration connect_timeout = 30s;
  // When present, a handshake follows.
  std::optional<TlsContext> tls;
  Duration handshake_timeout = 10s;
  // The name that the server's certificate must bear; by default the dialled host.
  std::string server_name;
};

// Connects to "host:port", trying each of the host's addresses, or to the unix socket at `path`.
// `context` becomes the stream's context.
Result<std::unique_ptr<Stream>> Dial(const Context& context, std::string_view address,
                                     const DialOptions& options = {});
Result<std::unique_ptr<Stream>> DialUnix(const Context& context, const std::string& path,
                                         const DialOptions& options = {});

// Two streams connected to each other.
Result<std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>>> StreamPair(
    const Context& context = {});

}  // namespace velmor::net
