#include "base/processor_bound.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "support/expect.h"

namespace velmor {
namespace {

using std::chrono_literals::operator""ms;

// Spins, as a decoder's loop does, until a context check fails, and gives that failure.
Status SpinUntilStopped(const Context& context) {
  while (true) {
    TRY(context.Check());
  }
}

TEST(ProcessorBoundTest, EndsTheChecksOfItsThreadOnceSpent) {
  const Context context;
  EXPECT_OK(context.Check());
  {
    const ProcessorBound outer(10'000ms);
    {
      const ProcessorBound inner(50ms);
      EXPECT_TRUE(SpinUntilStopped(context).Is(kErrProcessorTimeExceeded));
      EXPECT_TRUE(context.Done());
      EXPECT_TRUE(context.WithTimeout(1h).Sleep(1h).Is(kErrProcessorTimeExceeded));
    }
    // The outer bound is not spent, and a child context sees it alike.
    EXPECT_OK(context.Check());
    EXPECT_OK(context.WithCancel().Check());
  }
  EXPECT_FALSE(context.Done());
}

}  // namespace
}  // namespace velmor
