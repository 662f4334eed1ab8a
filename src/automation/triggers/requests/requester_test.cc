#include "automation/triggers/requests/requester.h"

#include <gmock/gmock.h>

#include <cmath>

#include "automation/triggers/requests/transport_testing.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::triggers {
namespace {

class RequesterTest : public testing::Test {
 protected:
  void Execute(std::string action, Value data = 1) {
    requester_.ExecuteAction(
        {.action = std::move(action), .data = std::move(data), .on_end = [this] { ++ended_; }});
  }

  bool HaveEnded(int count) {
    return Eventually([&] { return ended_ == count; });
  }

  log::CapturedLog log_;
  RecordedActions actions_;
  std::atomic<int> ended_ = 0;
  ActionRequester requester_{log_.GetLogger(),
                             actions_.GetTransport(),
                             {.in_flight_per_action = 2, .backlog_bytes = 2000}};
};

TEST_F(RequesterTest, LeavesOutWhatIsEmptyAndSendsBytesAsBase64) {
  requester_.ExecuteAction({"a", nullptr, Object(), Object()});
  requester_.ExecuteAction(
      {"a", Blob{"\1\2\3"}, Object{{"p", 1}}, Object{{"v", Time::FromUnix(0, 5)}}});
  ASSERT_TRUE(Eventually([&] { return actions_.Count() == 2; }));

  EXPECT_EQ(actions_.Requests()[0].body, R"({"action":"a"})");
  EXPECT_EQ(actions_.Requests()[1].body,
            R"({"action":"a","tp":{"p":1},"tv":{"v":"1970-01-01T00:00:00.000000005Z"},)"
            R"("in":{"Payload":"AQID"}})");
}

TEST_F(RequesterTest, SendsNumbersThatJsonLacksAsTheirStoredTexts) {
  requester_.ExecuteAction({"a", std::nan(""), Object(), Object{{"Low", -INFINITY}}});
  ASSERT_TRUE(Eventually([&] { return actions_.Count() == 1; }));
  EXPECT_EQ(actions_.Requests()[0].body,
            R"({"action":"a","tv":{"Low":"-Inf"},"in":{"Payload":"NaN"}})");
}

TEST_F(RequesterTest, EndsARequestThatCannotBeWrittenWithoutSendingIt) {
  // JSON's times end with the year 9999.
  Execute("a", Time::FromUnix(int64_t{400'000'000'000}));

  EXPECT_EQ(ended_, 1);
  EXPECT_EQ(actions_.Count(), 0U);
  EXPECT_TRUE(log_.Has(R"(ERROR action execute "a": cannot marshal body: )"));
}

TEST_F(RequesterTest, ASlowActionQueuesItsOwnRequestsAndOnlyAFullBacklogHoldsSendersBack) {
  actions_.Hold("slow");
  for (int i = 0; i < 5; ++i) Execute("slow");
  Execute("quick");
  ASSERT_TRUE(HaveEnded(1));
  ASSERT_TRUE(Eventually([&] { return actions_.Count() == 3; }));
  EXPECT_OK(requester_.AwaitRoom(Context()));

  for (int i = 0; i < 50; ++i) Execute("slow");
  EXPECT_TRUE(requester_.AwaitRoom(Context().WithTimeout(20ms)).Is(kErrDeadlineExceeded));
  ASSERT_EQ(actions_.Count(), 3U);
  EXPECT_EQ(actions_.Requests()[1].number, 1U);

  actions_.Release();
  EXPECT_OK(requester_.AwaitRoom(Context()));
  EXPECT_TRUE(HaveEnded(56));
  EXPECT_EQ(actions_.Count(), 56U);
}

TEST_F(RequesterTest, AStuckActionHoldsNoSenderForEverAndFillsTheBacklogOnlyToItsCeiling) {
  ActionRequester requester(
      log_.GetLogger(), actions_.GetTransport(),
      {.in_flight_per_action = 1, .backlog_bytes = 1, .longest_hold = 1ms, .ceiling_bytes = 1});
  const auto execute = [&](std::string action) {
    requester.ExecuteAction({.action = std::move(action), .on_end = [this] { ++ended_; }});
  };
  actions_.Hold("stuck");
  execute("stuck");
  ASSERT_TRUE(Eventually([&] { return actions_.Count() == 1; }));
  execute("stuck");
  EXPECT_OK(requester.AwaitRoom(Context()));

  execute("stuck");
  EXPECT_EQ(ended_, 1);
  EXPECT_TRUE(log_.Has(R"(ERROR action execute "stuck": failed to do: too many requests)"));

  execute("quick");
  actions_.Release();
  EXPECT_TRUE(HaveEnded(4));
  EXPECT_EQ(actions_.Count(), 3U);
}

TEST_F(RequesterTest, ClosingEndsEveryRequestAndFailsLaterOnes) {
  actions_.Hold("slow");
  for (int i = 0; i < 5; ++i) Execute("slow");
  requester_.Close();
  EXPECT_EQ(ended_, 5);

  Execute("late");
  ASSERT_TRUE(HaveEnded(6));
  EXPECT_TRUE(log_.Has(R"(ERROR action execute "late": failed to do: context canceled)"));
}

}  // namespace
}  // namespace velmor::triggers
