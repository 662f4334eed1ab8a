/*
 * Runs the requester against a recorded transport that can hold an action's requests, and counts
 * the calls of `on_end` to see that every request ends once. The limits are small, so that a
 * handful of requests fills a lane and a few dozen fill the backlog. What happens on the calling
 * thread is checked at once; what a sender does is awaited first.
 */
#include "automation/triggers/requests/requester.h"

#include <gmock/gmock.h>

#include <cmath>
#include <mutex>
#include <vector>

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
  // Declared last and so destroyed first, while the log, the actions and the counter that its
  // senders use still exist.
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

  // Checked without waiting, as a failed encoding ends the request before ExecuteAction() returns.
  EXPECT_EQ(ended_, 1);
  EXPECT_EQ(actions_.Count(), 0U);
  EXPECT_TRUE(log_.Has(R"(ERROR action execute "a": cannot marshal body: )"));
}

TEST_F(RequesterTest, ASlowActionQueuesItsOwnRequestsAndOnlyAFullBacklogHoldsSendersBack) {
  actions_.Hold("slow");
  for (int i = 0; i < 5; ++i) Execute("slow");
  Execute("quick");
  ASSERT_TRUE(HaveEnded(1));
  // Two slow requests are in flight and the quick one makes three. The other three slow ones wait,
  // with fewer than 2000 bytes between them, so there is still room.
  ASSERT_TRUE(Eventually([&] { return actions_.Count() == 3; }));
  EXPECT_OK(requester_.AwaitRoom(Context()));

  for (int i = 0; i < 50; ++i) Execute("slow");
  // The context ends long before the default hold of 50 seconds, and its end is a failure, unlike
  // that of the hold.
  EXPECT_TRUE(requester_.AwaitRoom(Context().WithTimeout(20ms)).Is(kErrDeadlineExceeded));
  ASSERT_EQ(actions_.Count(), 3U);
  EXPECT_EQ(actions_.Requests()[1].number, 1U);

  actions_.Release();
  EXPECT_OK(requester_.AwaitRoom(Context()));
  // Five slow, one quick and fifty more slow requests.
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
  // The first request has to leave the backlog before the second comes, which would otherwise find
  // the ceiling of one byte reached and be refused.
  ASSERT_TRUE(Eventually([&] { return actions_.Count() == 1; }));
  execute("stuck");
  // The backlog is full, but the hold ends after a millisecond and that counts as success.
  EXPECT_OK(requester.AwaitRoom(Context()));

  execute("stuck");
  EXPECT_EQ(ended_, 1);
  EXPECT_TRUE(log_.Has(R"(ERROR action execute "stuck": failed to do: too many requests)"));

  // The ceiling is still reached, yet this lane has a free place, so the request need not wait and
  // is accepted.
  execute("quick");
  actions_.Release();
  // Two stuck requests, the refused one and the quick one; the refused one never reached the
  // transport.
  EXPECT_TRUE(HaveEnded(4));
  EXPECT_EQ(actions_.Count(), 3U);
}

// The firings of a batch leave once it ends, each action's together and in order, and each is told
// its own outcome.
TEST_F(RequesterTest, FiringsThatComeTogetherLeaveTogetherInOrderEachWithItsOwnOutcome) {
  std::mutex mutex;
  std::vector<std::vector<uint64_t>> rounds;
  const Transport transport = [&](const Context&, std::span<const EncodedRequest> requests,
                                  const OutcomeTaker& take) {
    std::vector<uint64_t> numbers;
    for (const EncodedRequest& request : requests) numbers.push_back(request.number);
    {
      const std::lock_guard lock(mutex);
      rounds.push_back(std::move(numbers));
    }
    // Reports from the last position to the first, so that only the position, not the order of the
    // calls, can match an outcome to its request.
    for (size_t position = requests.size(); position-- > 0;) {
      const bool refused = requests[position].body.find("bad") != std::string::npos;
      take(position, refused ? Status(Error("refused")) : Status());
    }
  };
  ActionRequester requester(log_.GetLogger(), transport);
  const auto execute = [&](std::string action, Value data) {
    requester.ExecuteAction(
        {.action = std::move(action), .data = std::move(data), .on_end = [this] { ++ended_; }});
  };
  {
    const ActionRequester::Batch firings(requester);
    execute("a", 1);
    execute("a", "bad");
    execute("b", 2);
    execute("a", 3);
    EXPECT_EQ(ended_, 0);
    // Declared after the batch and so released before it ends, when the transport needs this
    // mutex.
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(rounds.empty());
  }
  ASSERT_TRUE(HaveEnded(4));
  // The lanes of "a" and "b" have separate senders, which may arrive in either order.
  std::ranges::sort(rounds);
  EXPECT_THAT(rounds, testing::ElementsAre(testing::ElementsAre(0, 1, 3), testing::ElementsAre(2)));
  EXPECT_THAT(log_.Lines(), testing::ElementsAre(R"(ERROR action execute "a": refused)"));

  execute("a", 4);  // Outside a batch it leaves at once.
  ASSERT_TRUE(HaveEnded(5));
}

TEST_F(RequesterTest, ClosingEndsEveryRequestAndFailsLaterOnes) {
  actions_.Hold("slow");
  for (int i = 0; i < 5; ++i) Execute("slow");
  requester_.Close();
  // By the time Close() returns, the two in flight have failed and so have the three that waited,
  // which a sender took only to find its context ended.
  EXPECT_EQ(ended_, 5);

  // A later request still passes through its lane, and Send() fails it before calling the
  // transport.
  Execute("late");
  ASSERT_TRUE(HaveEnded(6));
  EXPECT_TRUE(log_.Has(R"(ERROR action execute "late": failed to do: context canceled)"));
}

}  // namespace
}  // namespace velmor::triggers
