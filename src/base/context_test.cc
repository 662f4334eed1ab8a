/*
 * Tests how contexts end: by cancellation, by deadline, and through their parents. The cases cover
 * which error and cause are reported, when callbacks run, and whether blocked waits return.
 */
#include "base/context.h"

#include <poll.h>

#include <limits>

#include "base/channel.h"
#include "base/handle.h"
#include "base/task.h"
#include "support/expect.h"

namespace velmor {
namespace {

TEST(ContextTest, CancellationReachesDescendantsWithItsCause) {
  const CancelableContext parent = Context().WithCancel();
  const Context grandchild = parent.WithTimeout(1h).WithCancel();
  // Ends only a sibling branch, which must leave the grandchild running.
  parent.WithCancel().Cancel();
  EXPECT_OK(grandchild.Check());

  parent.Cancel(Error("shutting down"));
  parent.Cancel(Error("too late"));
  EXPECT_TRUE(grandchild.Check().Is(kErrCanceled));
  EXPECT_EQ(ErrorText(grandchild.Cause()), "shutting down");
  // A child made after the cancellation is cancelled at once, with the same cause.
  EXPECT_EQ(ErrorText(parent.WithCancel().Cause()), "shutting down");
}

TEST(ContextTest, AnExpiredContextStaysExpiredWhenCancelled) {
  // The inner limit is far longer, but a child takes the earlier of its own deadline and its
  // parent's, so 1ms still applies.
  const CancelableContext context = Context().WithTimeout(1ms).WithTimeout(Duration::max());
  EXPECT_EQ(ErrorText(context.Sleep(1h)), "context deadline exceeded");
  // The deadline has passed by now, so this cause is dropped and the expiry stands.
  context.Cancel(Error("too late"));
  EXPECT_TRUE(context.Cause().Is(kErrDeadlineExceeded));
}

// A limit of 10^13 ms wrapped round to a past deadline, and the run ended at once.
TEST(ContextTest, ALimitOfCenturiesIsLongNotPast) {
  EXPECT_EQ(DurationOf(250, 1ms), 250ms);
  EXPECT_EQ(DurationOf(-3, 1s), -3s);
  // 10^13 ms is 10^19 ns, above the 64-bit maximum of about 9.22 * 10^18, so the result must stop
  // at the limit.
  EXPECT_EQ(DurationOf(10'000'000'000'000, 1ms), Duration::max());
  EXPECT_EQ(DurationOf(-10'000'000'000'000, 1ms), Duration::min());
  EXPECT_EQ(DurationOf(16'769'767'340, 1s), Duration::max());
  EXPECT_EQ(DurationOf(std::numeric_limits<int64_t>::min(), 1s), Duration::min());
  EXPECT_FALSE(Context().WithTimeout(DurationOf(10'000'000'000'000, 1ms)).Done());
}

TEST(ContextTest, CallsOnlyLiveSubscriptions) {
  const CancelableContext context = Context().WithCancel();
  std::string calls;
  const auto kept = context.OnCancel([&] { calls += "kept "; });
  // The discarded subscription is destroyed at the end of this statement, which takes its callback
  // off the list before the cancellation.
  static_cast<void>(context.OnCancel([&] { calls += "dropped "; }));
  context.Cancel();
  const auto late = context.OnCancel([&] { calls += "late"; });
  EXPECT_EQ(calls, "kept late");
}

TEST(ContextTest, CancellationEndsEveryKindOfWait) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const Descriptor silent(ends[0]);
  // The write end stays open because closing it would signal a hang-up on the read end and finish
  // the descriptor wait early.
  const Descriptor other_end(ends[1]);
  Channel<int> empty(1);
  const std::function<Status(const Context&)> waits[] = {
      [](const Context& context) { return context.Sleep(1h); },
      [&](const Context& context) { return context.WaitForDescriptor(silent.Get(), POLLIN); },
      [&](const Context& context) -> Status { return empty.Receive(context).error(); },
      [&](const Context& context) -> Status { return WaitForAny(context, {&empty}).error(); },
  };

  // Repeated, so that cancellation lands before, at the start of and during the wait.
  for (int round = 0; round < 200; ++round) {
    // The pause before cancelling grows from 0 to 199 microseconds over the rounds.
    for (const auto& wait : waits) {
      TaskGroup tasks;
      ASSERT_OK(tasks.Spawn(wait));
      ASSERT_OK(Context().Sleep(round * 1us));
      tasks.Cancel();
      ASSERT_TRUE(tasks.Wait().Is(kErrCanceled));
    }
  }
  // This context never ends, so the error can only come from the limit passed to the call.
  EXPECT_TRUE(Context()
                  .WaitForDescriptor(silent.Get(), POLLIN, DeadlineAfter(1ms))
                  .Is(kErrDeadlineExceeded));
}

}  // namespace
}  // namespace velmor
