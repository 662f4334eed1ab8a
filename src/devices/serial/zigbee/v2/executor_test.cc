#include "devices/serial/zigbee/v2/executor.h"

#include "devices/serial/port/core_testing.h"
#include "support/expect.h"

namespace velmor::zigbee_v2 {
namespace {

Response Reply(Command command, uint8_t status = 0) {
  return {command, static_cast<FrameStatus>(status), Empty{}, kEmptyFrameSize};
}

class ExecutorTest : public testing::Test {
 protected:
  // Makes a request on a task of `callers`, and returns when it has been written.
  void StartRequest(TaskGroup& callers, Command command) {
    const size_t written = core_.Written().size();
    ASSERT_OK(callers.Spawn([this, command](const Context& /*context*/) -> Status {
      EXPECT_EQ(TRY(executor_.Execute(limit_, {command})).command, command);
      return {};
    }));
    ASSERT_TRUE(Eventually([&] { return core_.Written().size() > written; }));
  }

  const Context limit_ = Context().WithTimeout(30s);
  serial::FakeCore core_;
  RequestExecutor executor_{core_};
};

TEST_F(ExecutorTest, PacesWritesAndPairsRepliesByCommand) {
  const Deadline earliest_end = DeadlineAfter(2 * RequestExecutor::kWriteInterval);
  TaskGroup callers;
  StartRequest(callers, Command::kVersion);
  StartRequest(callers, Command::kNetworkCreate);
  StartRequest(callers, Command::kDeviceCount);
  EXPECT_GE(std::chrono::steady_clock::now(), earliest_end);

  for (const Command command :
       {Command::kDataReport, Command::kDeviceCount, Command::kVersion, Command::kNetworkCreate}) {
    executor_.ReceiveResponse(Reply(command));
  }
  EXPECT_OK(callers.Wait());
}

// The dongle answers in the order that it was asked; the reply to the first of two requests with
// one command went to the second, which then took the first's failure, while the first waited in
// vain.
TEST_F(ExecutorTest, GivesTheRepliesToOneCommandInTheOrderOfItsRequests) {
  const Context limit = Context().WithTimeout(2s);
  TaskGroup callers;
  std::vector<std::string> outcomes(2);
  for (size_t caller = 0; caller < outcomes.size(); ++caller) {
    const size_t written = core_.Written().size();
    ASSERT_OK(callers.Spawn([&, caller](const Context& /*context*/) -> Status {
      outcomes[caller] = ErrorText(executor_.Execute(limit, {Command::kOnOffSet}));
      return {};
    }));
    ASSERT_TRUE(Eventually([&] { return core_.Written().size() > written; }));
  }
  executor_.ReceiveResponse(Reply(Command::kOnOffSet, 0x07));
  executor_.ReceiveResponse(Reply(Command::kOnOffSet));
  EXPECT_OK(callers.Wait());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"device not found", ""}));
}

// A request whose caller gave up still takes its late reply, unless another with its command has
// been written since; one reply that never came then holds up no later request.
TEST_F(ExecutorTest, AnAbandonedRequestTakesItsLateReplyUntilAnotherIsWritten) {
  EXPECT_FALSE(executor_.Execute(limit_.WithTimeout(10ms), {Command::kVersion}));
  executor_.ReceiveResponse(Reply(Command::kVersion, 0x07));
  EXPECT_FALSE(executor_.Execute(limit_.WithTimeout(10ms), {Command::kVersion}));
  ASSERT_TRUE(Eventually([&] { return core_.Written().size() == 2; }));

  TaskGroup callers;
  StartRequest(callers, Command::kVersion);
  executor_.ReceiveResponse(Reply(Command::kVersion));
  EXPECT_OK(callers.Wait());
}

// A caller that leaves before its time is up, such as a client that hangs up, still has a reply
// coming, which went to the next request with its command: a light switched was said to be
// unknown, since the reply to the one before it said so.
TEST_F(ExecutorTest, ARequestLeftBeforeItsTimeKeepsItsPlaceForItsReply) {
  TaskGroup callers;
  const CancelableContext leaving = limit_.WithCancel();
  ASSERT_OK(callers.Spawn([&](const Context& /*context*/) -> Status {
    EXPECT_TRUE(executor_.Execute(leaving, {Command::kOnOffSet}).Is(kErrCanceled));
    return {};
  }));
  ASSERT_TRUE(Eventually([&] { return core_.Written().size() == 1; }));
  leaving.Cancel();
  EXPECT_OK(callers.Wait());

  StartRequest(callers, Command::kOnOffSet);
  executor_.ReceiveResponse(Reply(Command::kOnOffSet, 0x07));
  executor_.ReceiveResponse(Reply(Command::kOnOffSet));
  EXPECT_OK(callers.Wait());
}

TEST_F(ExecutorTest, KeepsAReplyThatComesBeforeTheWriteReturns) {
  core_.SetDevice([&](std::string_view /*frame*/) {
    executor_.ReceiveResponse(Reply(Command::kDeviceRemove, 0x07));
    return Status();
  });
  const Result<Response> reply = executor_.Execute(limit_, {Command::kDeviceRemove});
  EXPECT_EQ(ErrorText(reply), "device not found");
  EXPECT_FALSE(reply.Is(kErrNotFound));
}

TEST_F(ExecutorTest, ReportsSilenceAndWriteFailures) {
  const Result<Response> silent = executor_.Execute(limit_.WithTimeout(10ms), {Command::kVersion});
  EXPECT_EQ(ErrorText(silent), "request timed out: context deadline exceeded");
  EXPECT_TRUE(silent.Is(kErrDeadlineExceeded));

  core_.SetDevice([](std::string_view /*frame*/) -> Status { return Error("broken"); });
  EXPECT_EQ(ErrorText(executor_.Execute(limit_, {Command::kVersion})), "broken");
}

TEST_F(ExecutorTest, StopWakesWaitersAndWritesNothingMore) {
  TaskGroup callers;
  StartRequest(callers, Command::kVersion);

  executor_.Stop();
  EXPECT_TRUE(callers.Wait().Is(kErrExecutorStopped));
  EXPECT_TRUE(executor_.Execute(limit_, {Command::kVersion}).Is(kErrExecutorStopped));
  EXPECT_EQ(core_.Written().size(), 1U);
}

}  // namespace
}  // namespace velmor::zigbee_v2
