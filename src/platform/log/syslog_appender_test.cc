#include "platform/log/syslog_appender.h"

#include <gmock/gmock.h>

#include <csignal>
#include <thread>
#include <vector>

#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"
#include "net/udp.h"
#include "platform/log/gatherer.h"
#include "support/expect.h"

namespace velmor::log {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

SyslogOrigin SomeOrigin() {
  return {"hub", "VelmorTriggerManager", "42", "1.0.0-1", "10.0.0.2", "+09:00"};
}

Entry EntryOf(std::string_view message) {
  return {MUST(ParseRfc3339("2024-05-01T13:45:07.0423009+09:00")), Level::kInfo, message,
          "fernwick.trigger", "trigger"};
}

std::vector<std::string> Datagrams(const Entry& entry) {
  return MUST(FormatSyslog(SomeOrigin(), entry, 7));
}

TEST(SyslogTest, WritesSortedAndEscapedStructuredData) {
  const StructuredData data = {
      {"z", "日\"\\]"}, {"category", "mine"}, {"a b", "left out"}, {"Id", "1"}};
  Entry entry = EntryOf("two\nlines");
  entry.structured_data = &data;
  EXPECT_THAT(
      Datagrams(entry),
      testing::ElementsAre(
          R"(<174>1 2024-05-01T04:45:07.0423Z hub VelmorTriggerManager 42 trigger )"
          R"([meta sequenceId="7"][origin ip="10.0.0.2" software="Velmor" swVersion="1.0.0-1"])"
          R"([timeQuality isSynced="0" tzKnown="1"][velmor@000000 Id="1" )"
          R"(category="fernwick.trigger" tz="+09:00" velmorSyslogVersion="1" z="日\"\\\]"] )"
          R"(two\nlines)"));
}

TEST(SyslogTest, WhatBreaksTheHeadersRulesIsNil) {
  const Entry entry{Time::FromUnix(0), Level::kFatal, "", "", "a short name with blanks"};
  const std::string datagram = MUST(FormatSyslog({}, entry, 1))[0];
  EXPECT_THAT(datagram, StartsWith(R"(<168>1 1970-01-01T00:00:00Z - - - - [meta sequenceId="1"])"
                                   R"([origin software="Velmor"])"));
  EXPECT_THAT(datagram, EndsWith("]"));
  EXPECT_FALSE(SyslogOrigin::OfThisProcess("x", std::string(33, '1')));
}

TEST(SyslogTest, SplitsExactlyWhenTheDatagramWouldBeTooLong) {
  const size_t room = net::kMaxDatagramSize - Datagrams(EntryOf(""))[0].size() - 1;
  EXPECT_EQ(Datagrams(EntryOf(std::string(room, 'x'))).size(), 1);
  EXPECT_EQ(Datagrams(EntryOf(std::string(room + 1, 'x'))).size(), 2);

  const std::string message = Repeat("日本語x", 165'000);
  std::string joined;
  int index = 0;
  for (const std::string& datagram : Datagrams(EntryOf(message))) {
    EXPECT_LE(datagram.size(), net::kMaxDatagramSize);
    EXPECT_TRUE(utf8::IsValid(datagram));
    const Halves parts = Cut(datagram, "] ");
    EXPECT_THAT(std::string(parts.before),
                HasSubstr(fmt::format(R"(msgIdx="{:x}" msgLen="1a")", index++)));
    joined += parts.after;
  }
  EXPECT_TRUE(joined == message);

  const StructuredData huge = {{"dump", std::string(net::kMaxDatagramSize, 'x')}};
  Entry entry = EntryOf("no room");
  entry.structured_data = &huge;
  EXPECT_FALSE(FormatSyslog(SomeOrigin(), entry, 1));
}

TEST(SyslogTest, TheFirstEntryAfterTheLogsManagerStartsArrives) {
  for (const Delivery delivery : {Delivery::kAtOnce, Delivery::kGathered}) {
    const std::string address =
        net::JoinHostPort("127.0.0.1", MUST(net::UdpSocket::Bind("127.0.0.1:0")).Port());
    const auto appender = MUST(NewSyslogAppender(address, SomeOrigin(), delivery));
    EXPECT_OK(appender->Append(EntryOf("lost")));
    Flush();
    EXPECT_OK(appender->Append(EntryOf("lost too")));
    Flush();

    const net::UdpSocket receiver = MUST(net::UdpSocket::Bind(address));
    EXPECT_OK(appender->Append(EntryOf("arrives")));
    Flush();
    std::string buffer(net::kMaxDatagramSize, '\0');
    EXPECT_TRUE(
        MUST(receiver.Receive(Context().WithTimeout(30s), buffer)).data.ends_with("] arrives"));
  }
}

TEST(SyslogTest, GatheredDatagramsOfThreadsArriveInTheirOrderWithoutBeingAskedFor) {
  const net::UdpSocket receiver = MUST(net::UdpSocket::Bind("127.0.0.1:0"));
  receiver.SetReceiveBuffer(16 << 20);
  const auto appender = MUST(NewSyslogAppender(net::JoinHostPort("127.0.0.1", receiver.Port()),
                                               SomeOrigin(), Delivery::kGathered));
  constexpr int kThreads = 4;
  constexpr int kEntries = 300;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (int entry = 0; entry < kEntries; ++entry) {
        ASSERT_OK(appender->Append(EntryOf(fmt::format("{} {}", thread, entry))));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<int> next(kThreads, 0);
  std::string buffer(net::kMaxDatagramSize, '\0');
  for (int received = 0; received < kThreads * kEntries; ++received) {
    const std::string_view datagram =
        MUST(receiver.Receive(Context().WithTimeout(30s), buffer)).data;
    const Halves numbers = Cut(datagram.substr(datagram.rfind("] ") + 2), " ");
    const int thread = MUST(ParseInt<int>(numbers.before));
    ASSERT_EQ(MUST(ParseInt<int>(numbers.after)), next[thread]++) << datagram;
  }
}

TEST(SyslogDeathTest, AForkedChildThatCrashesSendsNoneOfTheDatagramsThatItsParentWaitsToSend) {
  // The child shares the receiver's socket and the parent's waiting datagram.
  GTEST_FLAG_SET(death_test_style, "fast");
  const net::UdpSocket receiver = MUST(net::UdpSocket::Bind("127.0.0.1:0"));
  const auto appender = MUST(NewSyslogAppender(net::JoinHostPort("127.0.0.1", receiver.Port()),
                                               SomeOrigin(), Delivery::kGathered));
  EXPECT_OK(appender->Append(EntryOf("the parent's")));
  EXPECT_EXIT(raise(SIGABRT), testing::KilledBySignal(SIGABRT), "");
  Flush();
  EXPECT_OK(appender->Append(EntryOf("the last")));
  Flush();

  std::string buffer(net::kMaxDatagramSize, '\0');
  EXPECT_THAT(MUST(receiver.Receive(Context().WithTimeout(30s), buffer)).data,
              testing::EndsWith("] the parent's"));
  EXPECT_THAT(MUST(receiver.Receive(Context().WithTimeout(30s), buffer)).data,
              testing::EndsWith("] the last"));
}

}  // namespace
}  // namespace velmor::log
