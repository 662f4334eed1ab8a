#include "base/catch_up.h"

#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "support/expect.h"

namespace velmor {
namespace {

// Each caller changes the state and then asks for a run: what the run it returns after saw must
// include its own change, however many ask at once.
TEST(CatchUpTest, EachCallerHasARunThatBeganAfterItAskedAndRunsAreShared) {
  CatchUp catch_up;
  std::atomic<int> state = 0;
  std::atomic<int> seen = 0;
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  std::vector<int> missed;
  std::mutex missed_mutex;
  std::vector<std::thread> callers;
  constexpr int kCallers = 64;
  std::latch ready(kCallers);
  for (int n = 0; n < kCallers; ++n) {
    callers.emplace_back([&] {
      ready.arrive_and_wait();
      const int mine = ++state;
      catch_up.Run([&] {
        if (++inside > 1) overlapped = true;
        const int read = state.load();
        std::this_thread::sleep_for(10ms);
        seen = std::max(seen.load(), read);
        --inside;
      });
      if (seen.load() < mine) {
        const std::lock_guard lock(missed_mutex);
        missed.push_back(mine);
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_TRUE(missed.empty());
  EXPECT_FALSE(overlapped.load());
  EXPECT_LT(catch_up.Runs(), uint64_t{kCallers / 4});
}

TEST(CatchUpTest, OneCallerAloneRunsEachTime) {
  CatchUp catch_up;
  int runs = 0;
  for (int n = 0; n < 3; ++n) catch_up.Run([&] { ++runs; });
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace velmor
