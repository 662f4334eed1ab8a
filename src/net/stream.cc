#include "net/stream.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "net/socket.h"
#include "net/tls_session.h"

namespace velmor::net {
namespace {

// The least time that one address of several is given, however many are left to try.
constexpr Duration kShortestAttempt = 2s;
constexpr Duration kFullBacklogPause = 5ms;

Error TimeoutError() { return Error(kErrDeadlineExceeded, "i/o timeout"); }

Status WaitFor(const Context& context, int socket, short events, Deadline deadline) {
  Status ready = context.WaitForDescriptor(socket, events, deadline);
  if (ready.Is(kErrDeadlineExceeded) && !context.Done()) return TimeoutError();
  return ready;
}

// The bytes written to `socket` that its peer has not yet taken, when the system tells.
std::optional<int> UntakenBytes(int socket) {
  int count = 0;
  if (ioctl(socket, SIOCOUTQ, &count) != 0) return std::nullopt;
  return count;
}

// As WaitFor(), but a wait for room to write ends at `stall_timeout` only when the peer has taken
// no byte in that time. The system gives room only once much of its send buffer is free, which
// takes a peer that reads slowly but steadily, as a player of a long recording does, far longer.
Status WaitForProgress(const Context& context, int socket, short events, Deadline deadline,
                       Duration stall_timeout) {
  while (true) {
    const std::optional<int> untaken = events == POLLOUT ? UntakenBytes(socket) : std::nullopt;
    const Deadline stall_end = DeadlineAfter(stall_timeout);
    Status ready = WaitFor(context, socket, events, std::min(deadline, stall_end));
    if (!ready.Is(kErrDeadlineExceeded) || context.Done() || !untaken ||
        std::chrono::steady_clock::now() >= deadline) {
      return ready;
    }
    const std::optional<int> left = UntakenBytes(socket);
    if (!left || *left >= *untaken) return ready;
  }
}

Result<Descriptor> Connect(const Context& context, const SocketAddress& address,
                           Deadline deadline) {
  TRY(context.Check());
  Descriptor socket = TRY(OpenSocket(address.Family(), SOCK_STREAM));
  int failure = 0;
  // A unix socket whose backlog is full offers nothing to wait on.
  while ((failure = connect(socket.Get(), address.Get(), address.size) < 0 ? errno : 0) == EAGAIN) {
    if (DeadlineAfter(kFullBacklogPause) > deadline) return TimeoutError();
    TRY(context.Sleep(kFullBacklogPause));
  }
  if (failure == EINPROGRESS) {
    TRY(WaitFor(context, socket.Get(), POLLOUT, deadline));
    socklen_t size = sizeof(failure);
    getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &failure, &size);
  }
  if (failure != 0) return SystemError("connect", failure);
  return socket;
}

// Fails with the error of the first address, which is the preferred one.
Result<Descriptor> ConnectToAny(const Context& context, std::string_view address,
                                Duration timeout) {
  const Deadline deadline = DeadlineAfter(timeout);
  const std::vector<Endpoint> endpoints = TRY(Resolve(context.WithDeadline(deadline), address));

  std::optional<Error> first_failure;
  auto untried = std::ssize(endpoints);
  for (Endpoint endpoint : endpoints) {
    if (endpoint.ip.IsUnspecified()) endpoint.ip = IpAddress::V4({127, 0, 0, 1});
    const Duration share = (deadline - std::chrono::steady_clock::now()) / untried--;
    const Deadline limit = std::min(deadline, DeadlineAfter(std::max(share, kShortestAttempt)));
    Result<Descriptor> socket = Connect(context, SocketAddress::Of(endpoint), limit);
    if (socket) TuneConnection(socket->Get());
    if (socket || context.Done()) return socket;
    if (!first_failure) first_failure = socket.error();
  }
  return *first_failure;
}

Result<std::unique_ptr<Stream>> Establish(const Context& context, Descriptor socket,
                                          std::string_view host, const DialOptions& options) {
  auto stream = std::make_unique<Stream>(context, std::move(socket));
  if (options.tls) {
    stream->SetDeadline(DeadlineAfter(options.handshake_timeout));
    TRY(stream->ConnectTls(*options.tls, options.server_name.empty() ? host : options.server_name));
    stream->SetDeadline(kNoDeadline);
  }
  return stream;
}

}  // namespace

Stream::Stream(const Context& context, Descriptor socket) : socket_(std::move(socket)) {
  SetContext(context);
}

Stream::~Stream() {
  if (tls_ && !closed_) tls_->NotifyClose();
}

// Repeats `attempt` until it no longer blocks. The limits are checked even when it would not, so
// that they also bind a peer that never pauses.
template <typename Attempt>
Result<size_t> Stream::Persist(const Limits& limits, Attempt attempt) {
  TRY(limits.context.Check());
  if (limits.deadline != kNoDeadline && std::chrono::steady_clock::now() >= limits.deadline) {
    return TimeoutError();
  }
  while (!closed_) {
    const Result<Progress> progress = attempt();
    // Bytes that have passed count, even if Close() came right after them.
    if (progress && progress->count > 0 && progress->blocked_on == 0) return progress->count;
    if (closed_) break;
    if (!progress) return progress.error();
    if (progress->blocked_on == 0) return progress->count;
    TRY(WaitForProgress(limits.context, socket_.Get(), progress->blocked_on, limits.deadline,
                        limits.stall_timeout));
  }
  return kErrClosed;
}

Result<size_t> Stream::Read(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  if (std::exchange(expects_quiet_, false) && !closed_ && !(tls_ && tls_->HasPending())) {
    TRY(WaitFor(read_.context, socket_.Get(), POLLIN, read_.deadline));
  }
  return Persist(read_, [&] {
    if (tls_) return tls_->Read(buffer);
    return ProgressOf(recv(socket_.Get(), buffer.data(), buffer.size(), 0), "read", POLLIN);
  });
}

Result<Progress> Stream::WriteOnce(std::string_view data) {
  if (tls_) return tls_->Write(data);
  return ProgressOf(send(socket_.Get(), data.data(), data.size(), MSG_NOSIGNAL), "write", POLLOUT);
}

Status Stream::Write(std::string_view data) {
  while (!data.empty()) {
    const size_t count = TRY(Persist(write_, [&] { return WriteOnce(data); }));
    data.remove_prefix(count);
  }
  return {};
}

Result<size_t> Stream::TryWrite(std::string_view data) {
  if (closed_) return kErrClosed;
  const Progress progress = TRY(WriteOnce(data));
  return progress.blocked_on == 0 ? progress.count : 0;
}

Status Stream::WriteEagerly(std::string_view data) {
  const size_t count = TRY(TryWrite(data));
  return count == data.size() ? Status() : Write(data.substr(count));
}

void Stream::SetContext(const Context& context) {
  read_.context = context;
  write_.context = context;
}

void Stream::SetDeadline(Deadline deadline) {
  read_.deadline = deadline;
  write_.deadline = deadline;
}

Status Stream::ConnectTls(const TlsContext& tls, std::string_view server_name) {
  return Handshake(TRY(TlsSession::ForClient(tls, socket_.Get(), server_name)));
}

Status Stream::AcceptTls(const TlsContext& tls) {
  return Handshake(TRY(TlsSession::ForServer(tls, socket_.Get())));
}

Status Stream::Handshake(std::unique_ptr<TlsSession> session) {
  // A failed upgrade must not leave a stream that goes on in the clear.
  ScopeExit close([this] { Close(); });
  TRY(Persist(read_, [&] { return session->Handshake(); }));
  close.Dismiss();
  tls_ = std::move(session);
  return {};
}

void Stream::CloseWrite() {
  if (tls_) tls_->NotifyClose();
  shutdown(socket_.Get(), SHUT_WR);
}

void Stream::Close() {
  // The descriptor stays open, as other threads may be about to use it; shutting down wakes them.
  if (!closed_.exchange(true)) shutdown(socket_.Get(), SHUT_RDWR);
}

bool Stream::IsQuiet() {
  pollfd watched{.fd = socket_.Get(), .events = POLLIN};
  return !closed_ && !(tls_ && tls_->HasPending()) && poll(&watched, 1, 0) == 0;
}

std::optional<Endpoint> Stream::LocalEndpoint() const {
  return SocketAddress::LocalOf(socket_.Get()).ToEndpoint();
}

std::optional<Endpoint> Stream::RemoteEndpoint() const {
  return SocketAddress::RemoteOf(socket_.Get()).ToEndpoint();
}

Result<std::unique_ptr<Stream>> Dial(const Context& context, std::string_view address,
                                     const DialOptions& options) {
  const HostPort parts = TRY(SplitHostPort(address), "dial tcp");
  Descriptor socket =
      TRY(ConnectToAny(context, address, options.connect_timeout), "dial tcp {}", address);
  return Establish(context, std::move(socket), parts.host, options);
}

Result<std::unique_ptr<Stream>> DialUnix(const Context& context, const std::string& path,
                                         const DialOptions& options) {
  const SocketAddress address = TRY(SocketAddress::OfPath(path), "dial unix {}", path);
  Descriptor socket =
      TRY(Connect(context, address, DeadlineAfter(options.connect_timeout)), "dial unix {}", path);
  return Establish(context, std::move(socket), "localhost", options);
}

Result<std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>>> StreamPair(
    const Context& context) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) < 0) {
    return SystemError("socketpair", errno);
  }
  return std::pair(std::make_unique<Stream>(context, Descriptor(ends[0])),
                   std::make_unique<Stream>(context, Descriptor(ends[1])));
}

}  // namespace velmor::net
