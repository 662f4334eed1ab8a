/*
 * Opens listening TCP and unix sockets and turns their connections into streams. Both factories
 * bind first and then go through StartListening, which raises the descriptor limit before it
 * listens. A listener owns its descriptor and, for a unix socket, the path whose file its
 * destructor removes. Accept runs until it has a connection, the context ends or the socket itself
 * proves unusable.
 */
#include "net/listener.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "net/socket.h"

namespace velmor::net {
namespace {

constexpr Duration kShortagePause = 50ms;
constexpr rlim_t kWantedDescriptors = 65536;

Status StartListening(const Descriptor& socket) {
  RaiseDescriptorLimit();
  if (listen(socket.Get(), SOMAXCONN) < 0) return SystemError("listen", errno);
  return {};
}

// Uses lstat, so a symbolic link or a regular file at the path never counts as abandoned. For a
// socket file, a refused connection tells that nobody listens behind it.
bool IsAbandonedSocket(const std::string& path, const SocketAddress& address) {
  struct stat status {};
  if (lstat(path.c_str(), &status) < 0 || !S_ISSOCK(status.st_mode)) return false;
  const Result<Descriptor> probe = OpenSocket(AF_UNIX, SOCK_STREAM);
  return probe && connect(probe->Get(), address.Get(), address.size) < 0 && errno == ECONNREFUSED;
}

Result<Descriptor> BindPath(const std::string& path) {
  const SocketAddress address = TRY(SocketAddress::OfPath(path));
  Descriptor socket = TRY(OpenSocket(AF_UNIX, SOCK_STREAM));
  // A leftover file would make bind fail, so it goes first. Whatever else is at the path stays,
  // and bind reports it.
  if (IsAbandonedSocket(path, address)) unlink(path.c_str());
  if (bind(socket.Get(), address.Get(), address.size) < 0) return SystemError("bind", errno);
  return socket;
}

}  // namespace

size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) < 0) return 1024;
  if (limit.rlim_cur < kWantedDescriptors && limit.rlim_cur < limit.rlim_max) {
    // With a soft limit of 1024, a hard limit of 4096 gives 4096, and one of 524288 gives 65536.
    const rlim_t wanted = std::min(kWantedDescriptors, limit.rlim_max);
    if (rlimit raised{wanted, limit.rlim_max}; setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit.rlim_cur = wanted;
    }
  }
  return limit.rlim_cur == RLIM_INFINITY ? kWantedDescriptors : limit.rlim_cur;
}

Listener::Listener(Descriptor socket, std::string path)
    : socket_(std::move(socket)), path_(std::move(path)) {}

Listener::~Listener() {
  // A moved-from listener has given its descriptor away, and must not remove the file that the new
  // owner still uses.
  if (socket_ && !path_.empty()) unlink(path_.c_str());
}

Result<Listener> Listener::Tcp(std::string_view address) {
  Descriptor socket = TRY(OpenBoundSocket(address, SOCK_STREAM), "listen tcp {}", address);
  TuneConnection(socket.Get());  // Accepted sockets inherit it.
  TRY(StartListening(socket), "listen tcp {}", address);
  return Listener(std::move(socket), "");
}

Result<Listener> Listener::Unix(const std::string& path) {
  Descriptor socket = TRY(BindPath(path), "listen unix {}", path);
  // Made before listening starts, so that a failure there removes the file that bind has just
  // created.
  Listener listener(std::move(socket), path);
  TRY(StartListening(listener.socket_), "listen unix {}", path);
  return listener;
}

Result<std::unique_ptr<Stream>> Listener::Accept(const Context& context) const {
  while (true) {
    TRY(context.Check());
    Descriptor socket(accept4(socket_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (socket) return std::make_unique<Stream>(context, std::move(socket));

    // These two concern the listening socket itself, so trying again would never end.
    if (errno == EBADF || errno == EINVAL) return SystemError("accept", errno);
    // Anything else concerns one connection, or is a shortage that will pass.
    const bool waited = errno == EAGAIN && context.WaitForDescriptor(socket_.Get(), POLLIN);
    // When out of descriptors, the connection stays pending and polling would return at once; the
    // pause keeps this loop from spinning.
    if (!waited) TRY(context.Sleep(kShortagePause));
  }
}

uint16_t Listener::Port() const { return LocalPort(socket_.Get()); }

}  // namespace velmor::net
