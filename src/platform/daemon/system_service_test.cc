/*
 * Runs ControlService on a temporary unit folder with a function in place of systemctl that
 * records its arguments and can refuse one command. The tests then compare the unit file and the
 * recorded calls.
 */
#include "platform/daemon/system_service.h"

#include <gmock/gmock.h>

#include "base/file.h"
#include "base/text.h"
#include "support/expect.h"

namespace velmor {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class SystemServiceTest : public testing::Test {
 protected:
  Status Control(std::string_view verb) {
    const auto systemctl = [this](const std::vector<std::string>& arguments) -> Status {
      // The call is recorded before it may be refused, so refused calls are listed too.
      calls_.push_back(Join(arguments, " "));
      if (arguments[0] == refused_) return Error("access denied");
      return {};
    };
    return ControlService({"VelmorX", "Velmor X", "Velmor X."}, verb,
                          ServiceHost{folder_.Path(), "/opt/my 100%/x", systemctl});
  }

  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  // Built from folder_, which therefore has to be declared first.
  const std::string unit_ = folder_.Path("VelmorX.service");
  std::vector<std::string> calls_;
  std::string refused_;
};

TEST_F(SystemServiceTest, InstallsControlsAndRemovesTheUnit) {
  ASSERT_OK(Control("install"));
  EXPECT_THAT(MUST(ReadFile(unit_)), HasSubstr("ExecStart=\"/opt/my 100%%/x\"\n"));
  // The second installation fails on the existing file before any systemctl call, so it leaves no
  // trace in calls_.
  EXPECT_TRUE(Control("install").Is(kErrExists));
  EXPECT_OK(Control("restart"));
  EXPECT_OK(Control("uninstall"));

  EXPECT_FALSE(PathExists(unit_));
  EXPECT_THAT(calls_,
              ElementsAre("daemon-reload", "enable VelmorX.service", "restart VelmorX.service",
                          "disable VelmorX.service", "daemon-reload"));
}

TEST_F(SystemServiceTest, AFailedInstallationLeavesNothingBehind) {
  // The reload before it succeeds, so the unit file is already written when enabling is refused
  // and has to be removed again.
  refused_ = "enable";
  EXPECT_EQ(ErrorText(Control("install")), "Failed to install Velmor X: access denied");
  EXPECT_FALSE(PathExists(unit_));
}

}  // namespace
}  // namespace velmor
