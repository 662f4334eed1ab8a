/*
 * Keeps watched sockets in one epoll set and cancels a connection's context when its peer hangs
 * up. The first Watch() creates the set and the task that waits on it; the mutex guards the map
 * that ties an event to its context.
 */
#include "net/hang_up_watcher.h"

#include <poll.h>
#include <sys/epoll.h>

#include <bit>
#include <cerrno>

namespace velmor::net {
namespace {

constexpr int kEventsAtOnce = 64;
constexpr Duration kFailurePause = 50ms;

// Travels with an event.
struct Tag {
  int socket;
  uint32_t serial;
};

}  // namespace

Status HangUpWatcher::Watch(const Stream& stream, CancelableContext context) {
  const std::lock_guard lock(mutex_);
  if (!poller_) TRY(Start());

  const Tag tag{stream.GetDescriptor(), ++last_serial_};
  // One report is enough: without EPOLLONESHOT a closed peer would wake the task again and again
  // until Forget().
  epoll_event event{.events = EPOLLRDHUP | EPOLLONESHOT,
                    .data = {.u64 = std::bit_cast<uint64_t>(tag)}};
  if (epoll_ctl(poller_.Get(), EPOLL_CTL_ADD, tag.socket, &event) < 0) {
    return SystemError("epoll_ctl", errno);
  }
  watched_.emplace(tag.socket, Watched{tag.serial, std::move(context)});
  return {};
}

void HangUpWatcher::Forget(const Stream& stream) {
  const std::lock_guard lock(mutex_);
  if (watched_.erase(stream.GetDescriptor()) > 0) {
    epoll_ctl(poller_.Get(), EPOLL_CTL_DEL, stream.GetDescriptor(), nullptr);
  }
}

Status HangUpWatcher::Start() {
  poller_.Reset(epoll_create1(EPOLL_CLOEXEC));
  if (!poller_) return SystemError("epoll_create1", errno);
  Status started = task_.Spawn([this](const Context& context) { Run(context); });
  // An empty poller makes the next Watch() try the start again.
  if (!started) poller_.Reset();
  return started;
}

void HangUpWatcher::Run(const Context& context) {
  while (context.WaitForDescriptor(poller_.Get(), POLLIN) || context.Sleep(kFailurePause)) {
    epoll_event events[kEventsAtOnce];
    const int count = epoll_wait(poller_.Get(), events, kEventsAtOnce, 0);

    const std::lock_guard lock(mutex_);
    for (int index = 0; index < count; ++index) {
      const auto tag = std::bit_cast<Tag>(uint64_t{events[index].data.u64});
      const auto found = watched_.find(tag.socket);
      // Events are fetched before the lock is taken, so the descriptor may have been forgotten and
      // reused meanwhile: an event with serial 3 must not cancel the connection now watched under
      // serial 4.
      if (found != watched_.end() && found->second.serial == tag.serial) {
        found->second.context.Cancel();
      }
    }
  }
}

}  // namespace velmor::net
