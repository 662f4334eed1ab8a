#include "services/admin/store/gate.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>

#include "base/task.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

// Whether the gate is closing or closed: a lease that may not wait is refused.
bool Shut(StoreGate& gate) {
  const CancelableContext expired = Context().WithTimeout(Duration::zero());
  return !gate.Enter(expired);
}

TEST(StoreGateTest, AScopeHoldsTheGateFromItsFirstUseToItsEnd) {
  StoreGate gate;
  std::promise<void> holding;
  std::promise<void> finish;
  std::atomic<bool> nested_ready = false;
  TaskGroup tasks;
  ASSERT_OK(tasks.Spawn([&](const Context& context) {
    const StoreGate::Scope untouched(gate, context);  // A scope that never uses the store.
    {
      const StoreGate::Scope scope(gate, context);
      gate.HoldForScope();
      holding.set_value();
      finish.get_future().wait();
      // With a closing waiting for this scope, what it asks of the store must not wait.
      nested_ready = gate.Ready(true) && gate.Enter(context).has_value();
    }
    return Status();
  }));
  holding.get_future().wait();

  std::atomic<bool> closed = false;
  ASSERT_OK(tasks.Spawn([&](const Context&) -> Status {
    TRY(gate.Close(Context().WithTimeout(std::chrono::seconds(30))));
    closed = true;
    return {};
  }));
  while (!Shut(gate)) std::this_thread::yield();
  EXPECT_FALSE(closed);  // The scope's lease holds it open.
  EXPECT_TRUE(gate.Ready(false));
  finish.set_value();
  ASSERT_OK(tasks.Wait());
  EXPECT_TRUE(nested_ready);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(gate.Ready(false));
  gate.Open();
  EXPECT_TRUE(gate.Ready(false));
}

TEST(StoreGateTest, AClosingFromAScopeWaitsForTheOthersAloneAndGivesUpInTime) {
  StoreGate gate;
  {
    // A backup's request has used the store to sign its caller in.
    const StoreGate::Scope scope(gate, Context());
    gate.HoldForScope();
    ASSERT_OK(gate.Close(Context().WithTimeout(std::chrono::seconds(30))));
  }
  gate.Open();

  // The work that opens it again uses the store before the gate opens, and waits for nothing.
  ASSERT_OK(gate.Close(Context().WithTimeout(std::chrono::seconds(30))));
  {
    const StoreGate::Scope reopening = gate.Reopening();
    gate.HoldForScope();
    EXPECT_OK(gate.Enter(Context()));
  }
  gate.Open();

  std::optional<StoreGate::Lease> held = MUST(gate.Enter(Context()));
  EXPECT_TRUE(gate.Close(Context().WithTimeout(std::chrono::milliseconds(50))).Is(kErrStoreInUse));
  // Given up, the gate is open again for everybody.
  EXPECT_TRUE(gate.Ready(false));
  EXPECT_FALSE(Shut(gate));
  held.reset();
  EXPECT_OK(gate.Close(Context().WithTimeout(std::chrono::seconds(30))));
}

TEST(StoreGateTest, AClosingStopsTheWorkThatKeepsItWaitingPastItsGrace) {
  StoreGate gate;
  std::promise<void> holding;
  std::promise<void> stopped;
  std::atomic<bool> stop_called = false;
  TaskGroup tasks;
  ASSERT_OK(tasks.Spawn([&](const Context& context) {
    // A request whose body trickles in: it ends once the body is abandoned.
    const StoreGate::Scope scope(gate, context, [&] {
      stop_called = true;
      stopped.set_value();
    });
    gate.HoldForScope();
    holding.set_value();
    stopped.get_future().wait();
    return Status();
  }));
  holding.get_future().wait();
  // Work that cannot be stopped is waited for until the closing gives up; this can be stopped.
  EXPECT_OK(
      gate.Close(Context().WithTimeout(std::chrono::seconds(30)), std::chrono::milliseconds(20)));
  EXPECT_TRUE(stop_called);
  ASSERT_OK(tasks.Wait());
  gate.Open();

  // Within its grace nothing is stopped.
  std::optional<StoreGate::Lease> held = MUST(gate.Enter(Context()));
  EXPECT_TRUE(gate.Close(Context().WithTimeout(std::chrono::milliseconds(50)),
                         std::chrono::milliseconds(10))
                  .Is(kErrStoreInUse));
}

TEST(StoreGateTest, AScopeThatLeavesTheStoreHoldsNoClosingBack) {
  StoreGate gate;
  std::promise<void> left;
  std::promise<void> finish;
  TaskGroup tasks;
  ASSERT_OK(tasks.Spawn([&](const Context& context) {
    const StoreGate::Scope scope(gate, context);
    gate.HoldForScope();
    gate.LeaveScope();  // As a relay does once its caller is known.
    left.set_value();
    finish.get_future().wait();
  }));
  left.get_future().wait();
  EXPECT_OK(gate.Close(Context().WithTimeout(std::chrono::seconds(30))));
  gate.Open();
  finish.set_value();
  ASSERT_OK(tasks.Wait());
}

}  // namespace
}  // namespace velmor::admin
