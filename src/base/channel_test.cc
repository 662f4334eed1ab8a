/*
 * Checks the queue alone, under contention between several tasks, and as one of two that a single
 * task waits on.
 */
#include "base/channel.h"

#include <atomic>

#include "base/task.h"
#include "support/expect.h"

namespace velmor {
namespace {

TEST(ChannelTest, IsBoundedAndDrainsAfterClosing) {
  Channel<std::unique_ptr<int>> channel(1);
  ASSERT_OK(channel.Send({}, std::make_unique<int>(7)));
  EXPECT_FALSE(channel.TrySend(nullptr));
  // The 7 still fills the only place, so this Send() waits until its deadline ends the wait.
  EXPECT_TRUE(channel.Send(Context().WithTimeout(1ms), nullptr).Is(kErrDeadlineExceeded));

  channel.Close();
  EXPECT_TRUE(channel.Send({}, nullptr).Is(kErrChannelClosed));
  EXPECT_EQ(*MUST(channel.Receive({})), 7);
  EXPECT_TRUE(channel.Receive({}).Is(kErrChannelClosed));
}

TEST(ChannelTest, LosesNothingBetweenManySendersAndReceivers) {
  Channel<int> channel(2);
  std::atomic<int> sum = 0;
  TaskGroup receivers;
  TaskGroup senders;
  for (int i = 0; i < 4; ++i) {
    ASSERT_OK(receivers.Spawn([&](const Context& context) {
      while (const Result<int> value = channel.Receive(context)) sum += *value;
    }));
    ASSERT_OK(senders.Spawn([&](const Context& context) -> Status {
      for (int value = 1; value <= 1000; ++value) TRY(channel.Send(context, value));
      return {};
    }));
  }
  // The senders have to finish before Close(), which would make a waiting Send() fail; the
  // receivers finish only after it, once the queue is empty.
  ASSERT_OK(senders.Wait());
  channel.Close();
  ASSERT_OK(receivers.Wait());
  EXPECT_EQ(sum, 4 * 500500);
}

TEST(ChannelTest, WaitForAnyNamesTheChannelThatIsReady) {
  Channel<int> numbers(1);
  Channel<std::string> texts(1);
  TaskGroup tasks;
  ASSERT_OK(tasks.Spawn([&](const Context& context) { return texts.Send(context, "hello"); }));
  EXPECT_EQ(MUST(WaitForAny({}, {&numbers, &texts})), 1);
  numbers.Close();
  // Both are ready now, as "hello" was never taken, and the lower index wins.
  EXPECT_EQ(MUST(WaitForAny({}, {&numbers, &texts})), 0);
}

}  // namespace
}  // namespace velmor
