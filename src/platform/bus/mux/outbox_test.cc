#include "platform/bus/mux/outbox.h"

#include <memory>
#include <thread>

#include "base/task.h"
#include "support/expect.h"

namespace velmor::mux {
namespace {

// A connection whose peer reads nothing, and many senders waiting for room on it.
struct StalledOutbox {
  StalledOutbox() {
    MUST(background.Spawn([this](const Context&) -> Status { return outbox.Run(1h); }));
  }

  ~StalledOutbox() {
    outbox.Shut(kErrCanceled);
    near->Close();  // Ends the write that the background has begun.
  }

  std::pair<std::unique_ptr<net::Stream>, std::unique_ptr<net::Stream>> ends =
      MUST(net::StreamPair());
  std::unique_ptr<net::Stream>& near = ends.first;
  Outbox outbox{*near, /*limit=*/1, /*longest_wait=*/1h};
  TaskGroup background;
  TaskGroup senders;
};

// Senders that wait for a peer which reads nothing, with the bound on how long they may wait, end
// as soon as their context does, also when many end together: the end of one wait and the
// cancellation that wakes the others must not wait for each other.
TEST(OutboxTest, SendersWaitingForAStalledPeerEndWithTheirContext) {
  auto rig = std::make_unique<StalledOutbox>();
  const std::string frames(64 * 1024, 'x');
  for (int sender = 0; sender < 200; ++sender) {
    MUST(rig->senders.Spawn([&rig = *rig, &frames](const Context& context) {
      return rig.outbox.Send(context, frames);
    }));
  }
  while (rig->outbox.HasRoom()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);  // For the others to be waiting too.
  // On a thread of its own, which the cancellation could hold up as well as the senders.
  std::thread cancelling([&senders = rig->senders] { senders.Cancel(); });

  const Status ended = rig->senders.Wait(Context().WithTimeout(10s));
  if (ended.Is(kErrDeadlineExceeded)) {
    // Its threads are stuck: the process goes on without them.
    cancelling.detach();
    static_cast<void>(rig.release());
    FAIL() << "the senders did not end with their context";
  }
  cancelling.join();
  EXPECT_TRUE(ended.Is(kErrCanceled));
}

}  // namespace
}  // namespace velmor::mux
