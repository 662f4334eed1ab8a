/*
 * A forked child arms a watchdog and logs by syslog over UDP to a socket that the parent has
 * bound. The parent first checks how the child ended, then reads the datagram left waiting in the
 * socket.
 */
#include "platform/daemon/stop_watchdog.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <thread>

#include "net/udp.h"
#include "platform/log/log.h"
#include "platform/log/manager.h"
#include "platform/log/syslog_appender.h"
#include "support/expect.h"

namespace velmor {
namespace {

TEST(StopWatchdogDeathTest, TheLastLinesReachTheLogsManagerBeforeTheProcessEnds) {
  // The child shares the receiver's socket.
  GTEST_FLAG_SET(death_test_style, "fast");
  const net::UdpSocket receiver = MUST(net::UdpSocket::Bind("127.0.0.1:0"));
  const std::string address = net::JoinHostPort("127.0.0.1", receiver.Port());

  // The child sleeps for a minute, far beyond the watchdog's 1ms, so the expected exit with status
  // 0 comes from the watchdog and not from the statement running to its end.
  EXPECT_EXIT(
      {
        log::Manager manager;
        manager.AddAppender("wlm",
                            MUST(log::NewSyslogAppender(address, {.application = "VelmorTest"},
                                                        log::Delivery::kGathered)));
        manager.SetRootLogger(log::Level::kInfo, {"wlm"});
        log::SetProcessLogger(manager.NewLogger(""));
        StopWatchdog watchdog{Context()};
        EXPECT_OK(watchdog.Arm("the test", 1ms));
        watchdog.BeginStop();
        std::this_thread::sleep_for(1min);
      },
      testing::ExitedWithCode(EXIT_SUCCESS), "");

  std::string buffer(net::kMaxDatagramSize, '\0');
  // Only the end is compared, as a syslog header precedes the text. The timeout turns a lost line
  // into a failure instead of a hang.
  EXPECT_THAT(MUST(receiver.Receive(Context().WithTimeout(10s), buffer)).data,
              testing::EndsWith(" the test stopped without finishing its work"));
}

}  // namespace
}  // namespace velmor
