#include "platform/daemon/stop_signals.h"

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "base/task.h"

namespace velmor {
namespace {

// Each thread of a burst of connections would otherwise get a pool of the allocator's own, up to
// eight for each processor, whose top stays after the thread has ended: a trim shrinks only the
// main pool. After two bursts of 500 HTTPS connections one daemon held 119 such pools, 12 MB
// resident of which 0.3 MB was in use. No more threads than processors run at once, so one pool
// for each keeps their waits for a pool's lock rare: two for all cost a reading that fires an
// action a fifth more processor time under a flood, most of it in those waits, while one for each
// processor left a burst's remains at a few megabytes as two did.
constexpr int kMappedBlockThreshold = 256 * 1024;

int AllocatorArenas() {
  constexpr unsigned kFewest = 2;
  return static_cast<int>(std::max(kFewest, std::thread::hardware_concurrency()));
}

// Can be read once for each signal. It stays open for the life of the process.
std::atomic<int> signal_event = -1;

void NoteSignal(int /*signal*/) {
  const int interrupted_errno = errno;
  eventfd_write(signal_event, 1);
  errno = interrupted_errno;
}

Status CatchSignals() {
  signal_event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (signal_event < 0) return SystemError("eventfd", errno);

  struct sigaction action = {};
  action.sa_handler = NoteSignal;
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM}) {
    if (sigaction(signal, &action, nullptr) != 0) return SystemError("sigaction", errno);
  }
  std::signal(SIGPIPE, SIG_IGN);
  return {};
}

}  // namespace

Status RunUntilSignalled(const std::function<Status(const Context& context)>& run,
                         const std::function<void(int signals)>& on_signal) {
  // Before the first thread of the pool asks for memory.
  mallopt(M_ARENA_MAX, AllocatorArenas());
  // Every connection has a thread, and a request body of up to its bound may be held while the
  // request lasts. Left to itself the allocator raises its threshold for mapping such blocks once
  // one is freed, and then keeps the block in the arena of each thread that ever read one: with a
  // fixed threshold they go back to the system when a request ends.
  mallopt(M_MMAP_THRESHOLD, kMappedBlockThreshold);
  TRY(CatchSignals());
  Status outcome;
  {
    const CancelableContext running = Context().WithCancel();
    TaskGroup watcher;
    TRY(watcher.Spawn([running, &on_signal](const Context& context) {
      for (int signals = 1; context.WaitForDescriptor(signal_event, POLLIN); ++signals) {
        eventfd_t taken = 0;
        eventfd_read(signal_event, &taken);
        if (on_signal) on_signal(signals);
        running.Cancel();
      }
    }));
    outcome = CatchExceptions([&] { return run(running); });
  }
  // The libraries that the tasks used free their state at exit.
  StopIdleThreads();
  return outcome;
}

}  // namespace velmor
