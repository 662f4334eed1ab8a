#include "base/memory_account.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/task.h"
#include "base/work_queue.h"

namespace velmor {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// A block that the compiler cannot leave out.
std::unique_ptr<char[]> Block(size_t size) {
  auto block = std::make_unique<char[]>(size);
  block[size - 1] = 1;
  return block;
}

TEST(MemoryAccountTest, ChargesWhatItsThreadsHoldAndCreditsWhatTheyFree) {
  MemoryRoom room(64 * kMiB, 32 * kMiB);
  const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->Limit(), 32 * kMiB);

  std::unique_ptr<char[]> outside = Block(4 * kMiB);  // Before the scope: charged to none.
  {
    const MemoryAccount::Scope scope(account);
    std::unique_ptr<char[]> block = Block(4 * kMiB);
    EXPECT_GE(account->Charged(), 4 * kMiB);
    EXPECT_LT(account->Charged(), 5 * kMiB);
    block.reset();
    EXPECT_LT(account->Charged(), kMiB);

    // So do the C libraries' hooks, realloc following its block.
    void* c_block = ChargedMalloc(kMiB);
    c_block = ChargedRealloc(c_block, 3 * kMiB);
    EXPECT_GE(account->Charged(), 3 * kMiB);
    ChargedFree(c_block);
    EXPECT_LT(account->Charged(), kMiB);

    // A block made before the request and freed within it takes the count to zero, not below.
    outside.reset();
    EXPECT_EQ(account->Charged(), 0);
    EXPECT_TRUE(account->Check());
  }
  EXPECT_GE(account->Peak(), 4 * kMiB);
  EXPECT_LE(account->Peak(), 4 * kMiB + 2 * MemoryRoom::kGrain);
  // What it reserves from the room follows what it holds, not what it held.
  EXPECT_LE(room.Reserved(), 3 * MemoryRoom::kGrain);
}

// Each thread spends a spare of its own, and gives it back as its scope ends: the count is then
// what the threads still hold.
TEST(MemoryAccountTest, ThreadsThatChargeOneAccountAtOnceLeaveItWhatTheyHold) {
  MemoryRoom room(256 * kMiB, 64 * kMiB);
  const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
  std::vector<std::unique_ptr<char[]>> kept(4);
  std::vector<std::thread> threads;
  for (auto& held : kept) {
    threads.emplace_back([&] {
      const MemoryAccount::Scope scope(account);
      for (int round = 0; round < 20'000; ++round) Block(64 + round % 512).reset();
      held = Block(kMiB);
      EXPECT_LE(account->Charged(), 4 * kMiB + 4 * 2 * MemoryAccount::kStep + 4 * 8192);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GE(account->Charged(), 4 * kMiB);
  EXPECT_LE(account->Charged(), 4 * kMiB + 4 * 8192);  // The blocks' headers and pages.
  {
    const MemoryAccount::Scope scope(account);
    kept.clear();
    EXPECT_LE(account->Charged(), 2 * MemoryAccount::kStep);
  }
  EXPECT_EQ(account->Charged(), 0);
}

TEST(MemoryAccountTest, PastItsShareTheAllocationHoldsAndEveryCheckOfTheThreadFails) {
  MemoryRoom room(256 * kMiB, 8 * kMiB);
  const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
  const CancelableContext request = Context().WithCancel();
  {
    const MemoryAccount::Scope scope(account);
    const std::unique_ptr<char[]> within = Block(4 * kMiB);
    EXPECT_TRUE(request.Check());
    EXPECT_TRUE(MemoryAccount::CheckCurrent());

    const std::unique_ptr<char[]> past = Block(8 * kMiB);
    EXPECT_NE(past, nullptr);
    EXPECT_TRUE(request.Done());
    EXPECT_TRUE(request.Check().Is(kErrTooLarge)) << request.Check().error().Text();
    EXPECT_TRUE(request.Cause().Is(kErrTooLarge));
    EXPECT_TRUE(Context().WithCancel().Check().Is(kErrTooLarge));  // Whatever context it checks.
    EXPECT_TRUE(MemoryAccount::CheckCurrent().Is(kErrTooLarge));
    // But one that never ends does not, so that a group's join still waits for its tasks.
    EXPECT_TRUE(Context().Check());
    std::atomic<bool> finished = false;
    {
      TaskGroup tasks;
      ASSERT_TRUE(tasks.Spawn([&](const Context&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
      }));
    }
    EXPECT_TRUE(finished);
    EXPECT_THAT(account->Check().error().Text(), testing::HasSubstr("share of memory"));
  }
  // The request's thread, once out of its account, is like any other.
  EXPECT_TRUE(request.Check());
  EXPECT_TRUE(Context().Check());
}

TEST(MemoryAccountTest, AResultMeasuredBeforeItIsMadeIsWeighedAgainstWhatTheAccountHolds) {
  MemoryRoom room(256 * kMiB, 8 * kMiB);
  EXPECT_TRUE(MemoryAccount::CheckCurrentFits(size_t{1} << 40));  // A thread without an account.

  const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
  {
    const MemoryAccount::Scope scope(account);
    const std::unique_ptr<char[]> held = Block(4 * kMiB);
    EXPECT_TRUE(MemoryAccount::CheckCurrentFits(2 * kMiB));
    EXPECT_TRUE(MemoryAccount::CheckCurrent());

    // What it holds and the result together pass the share, though the result alone would not.
    EXPECT_TRUE(MemoryAccount::CheckCurrentFits(6 * kMiB).Is(kErrTooLarge));
    EXPECT_LT(account->Peak(), 8 * kMiB);
    EXPECT_TRUE(MemoryAccount::CheckCurrent().Is(kErrTooLarge));
    EXPECT_TRUE(MemoryAccount::CheckCurrentFits(0).Is(kErrTooLarge));  // Ended for good.
  }
  const std::shared_ptr<MemoryAccount> other = MemoryAccount::Open(room);
  const MemoryAccount::Scope scope(other);
  EXPECT_TRUE(MemoryAccount::CheckCurrentFits(size_t{1} << 62).Is(kErrTooLarge));
}

TEST(MemoryAccountTest, TasksThatTheRequestWaitsForCarryItsAccount) {
  MemoryRoom room(256 * kMiB, 64 * kMiB);
  const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
  TaskGroup service_tasks;  // Made before the request: its tasks are the service's.
  WorkQueue queue(1, 4);
  std::vector<std::unique_ptr<char[]>> kept(4);
  {
    const MemoryAccount::Scope scope(account);
    TaskGroup own;
    ASSERT_TRUE(own.Spawn([&](const Context&) { kept[0] = Block(4 * kMiB); }));
    ASSERT_TRUE(own.Wait());
    EXPECT_GE(account->Charged(), 4 * kMiB);

    ForEachAtOnce({}, 1, [&](const Context&, size_t) { kept[1] = Block(4 * kMiB); });
    EXPECT_GE(account->Charged(), 8 * kMiB);

    std::promise<void> done;
    ASSERT_TRUE(queue.Add([&](const Context&) {
      kept[2] = Block(4 * kMiB);
      done.set_value();
    }));
    done.get_future().wait();
    EXPECT_GE(account->Charged(), 12 * kMiB);

    ASSERT_TRUE(service_tasks.Spawn([&](const Context&) { kept[3] = Block(4 * kMiB); }));
    ASSERT_TRUE(service_tasks.Wait());
    EXPECT_LT(account->Charged(), 13 * kMiB);
  }
  // Freed on a thread that holds no account: the request's count is not touched.
  const size_t charged = account->Charged();
  std::thread([&] { kept.clear(); }).join();
  EXPECT_EQ(account->Charged(), charged);
}

TEST(MemoryAccountTest, AFullRoomEndsTheRequestThatHoldsMostAndAdmitsNoNewOne) {
  MemoryRoom room(32 * kMiB, 64 * kMiB);
  std::shared_ptr<MemoryAccount> small = MemoryAccount::Open(room);
  std::shared_ptr<MemoryAccount> large = MemoryAccount::Open(room);
  std::unique_ptr<char[]> small_block;
  std::unique_ptr<char[]> large_block;
  {
    const MemoryAccount::Scope scope(large);
    large_block = Block(20 * kMiB);
  }
  EXPECT_TRUE(room.Admits());
  {
    const MemoryAccount::Scope scope(small);
    small_block = Block(13 * kMiB);  // The room passes its capacity here.
  }
  EXPECT_TRUE(large->Check().Is(kErrMemoryRoomFull));
  EXPECT_TRUE(small->Check());
  EXPECT_FALSE(room.Admits());
  EXPECT_EQ(MemoryAccount::Open(room), nullptr);

  // The ended request gives its room back as it goes.
  large_block.reset();
  large.reset();
  EXPECT_TRUE(room.Admits());
  EXPECT_NE(MemoryAccount::Open(room), nullptr);
  small_block.reset();
  small.reset();
  EXPECT_EQ(room.Reserved(), 0);
}

}  // namespace
}  // namespace velmor
