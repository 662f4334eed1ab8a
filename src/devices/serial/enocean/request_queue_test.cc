/*
 * Drives the queue with a fake port and a test clock, so pauses and timeouts pass only when a test
 * advances the time. The writer task is a real one, which is why the tests wait for it to fall
 * asleep before they move the clock or look at what was written.
 */
#include "devices/serial/enocean/request_queue.h"

#include "base/clock_testing.h"
#include "devices/serial/port/core_testing.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::enocean {
namespace {

// The dongle echoes requests that begin with "+", cannot be sent those that begin with "!", and
// leaves the others unanswered.
class RequestQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    core_.SetDevice([this](std::string_view written) -> Status {
      if (written.starts_with("!")) return Error("broken");
      // The response arrives inside the write itself, which works only if the request is already
      // entered and the mutex is free.
      if (written.starts_with("+")) queue_.HandleResponse({.data = std::string(written)});
      return {};
    });
    ASSERT_OK(queue_.Start());
  }

  void PassPause() {
    // Advancing before the writer sleeps would leave it waiting for a pause that has not begun.
    ASSERT_TRUE(clock_.AwaitSleepers());
    clock_.Advance(RequestQueue::kPause);
  }

  log::CapturedLog log_;
  TestClock clock_;
  serial::FakeCore core_;
  // Declared last, so it is destroyed before the port and clock it refers to.
  RequestQueue queue_{core_, clock_};
};

TEST_F(RequestQueueTest, PausesBetweenWrites) {
  queue_.Post({.bytes = "1"});
  queue_.Post({.bytes = "2"});
  ASSERT_TRUE(clock_.AwaitSleepers());
  EXPECT_EQ(core_.Written().size(), 1);

  PassPause();
  EXPECT_TRUE(Eventually([this] { return core_.Written().size() == 2; }));
}

TEST_F(RequestQueueTest, UnansweredRequestsNeitherBlockNorShiftLaterOnes) {
  // Seven is more than the queue holds, so passing the pause each time makes room for the next.
  for (int count = 0; count < 7; ++count) {
    queue_.Post({.bytes = "lost"});
    PassPause();
  }
  // Makes all seven expire. Otherwise the echo of "+mine" would go to the first of them.
  clock_.Advance(RequestQueue::kRequestTimeout);

  EXPECT_EQ(MUST(queue_.Exchange({}, {.bytes = "+mine"})).data, "+mine");
}

TEST_F(RequestQueueTest, AFailedWriteLeavesTheOlderRequestWaiting) {
  TaskGroup caller;
  ASSERT_OK(caller.Spawn([this](const Context& context) {
    EXPECT_EQ(MUST(queue_.Exchange(context, {.bytes = "slow"})).data, "late");
  }));
  // The writer sleeps only after a write, so "slow" is entered before "!" is posted.
  PassPause();
  queue_.Post({.bytes = "!"});
  PassPause();

  queue_.HandleResponse({.data = "late"});
  EXPECT_OK(caller.Wait());
  EXPECT_TRUE(log_.Has("ERROR EnOcean Receiver - Failed to send request: broken"));
}

TEST_F(RequestQueueTest, NobodyWaitsAfterTheStop) {
  queue_.Stop();
  // The closed queue refuses the request at once, so this returns although the clock stands still.
  EXPECT_TRUE(queue_.Exchange({}, {.bytes = "+"}).Is(kErrRequestTimeout));
}

}  // namespace
}  // namespace velmor::enocean
