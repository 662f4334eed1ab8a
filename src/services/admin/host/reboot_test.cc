#include "services/admin/host/reboot.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "platform/installation/installation_testing.h"
#include "services/admin/host/host_testing.h"
#include "services/admin/host/host_waits.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

TEST(HostWaitTest, OnlyAMovedRootShortensWaits) {
  const ScopedEnvironment percent("HOST_WAIT_PERCENT", "10");
  {
    const ScopedEnvironment real("LOOMIX_ROOT", std::nullopt);
    EXPECT_EQ(HostWait(3s), 3s);
  }
  const installation::TestInstallation installation;
  EXPECT_EQ(HostWait(3s), 300ms);
  EXPECT_EQ(HostWait(125ms), 12500us);
  for (const char* refused : {"0", "101", "ten", ""}) {
    const ScopedEnvironment other("HOST_WAIT_PERCENT", refused);
    EXPECT_EQ(HostWait(3s), 3s) << refused;
  }
}

TEST(RebootTest, SyncsThenRebootsOnTheHostWhateverSyncSays) {
  const installation::TestInstallation installation;
  const std::string bin = JoinPath(installation.Root(), "usr/bin");
  const std::string record = JoinPath(installation.Root(), "record");
  AddRecordingProgram(bin, "nsenter", record, R"([ "$5" = sync ] && exit 1; exit 0)");
  const ScopedEnvironment path("PATH", bin);
  EXPECT_OK(Reboot({}));
  EXPECT_EQ(MUST(ReadFile(record)),
            fmt::format("nsenter [-t] [1] [-m] [sync] in {0} read \n"
                        "nsenter [-t] [1] [-m] [reboot] [-f] in {0} read \n",
                        MUST(AbsolutePath("."))));

  AddRecordingProgram(bin, "nsenter", record, "exit 4");
  EXPECT_EQ(ErrorText(Reboot({})), "exit status 4");
}

TEST(DelayedRebootTest, RebootsOnceForEachStartAfterTheDelay) {
  const installation::TestInstallation installation;
  // 300 ms: the test must see that nothing has happened yet, however busy the machine.
  const ScopedEnvironment percent("HOST_WAIT_PERCENT", "10");
  std::atomic<int> reboots = 0;
  std::atomic<std::chrono::steady_clock::time_point> last{};
  {
    DelayedReboot reboot([&](const Context&) -> Status {
      last = std::chrono::steady_clock::now();
      ++reboots;
      return Errorf("reboot: not permitted");  // Logged, and nothing else happens.
    });
    const auto started = std::chrono::steady_clock::now();
    reboot.Start();
    reboot.Start();
    EXPECT_EQ(reboots.load(), 0);
    while (reboots.load() < 2) std::this_thread::sleep_for(5ms);
    EXPECT_GE(last.load() - started, 300ms);
  }
  // One that is still waiting when its owner ends never reboots.
  {
    const ScopedEnvironment full("HOST_WAIT_PERCENT", std::nullopt);
    DelayedReboot reboot([&](const Context&) -> Status {
      ++reboots;
      return {};
    });
    reboot.Start();
  }
  EXPECT_EQ(reboots.load(), 2);
}

}  // namespace
}  // namespace velmor::admin
