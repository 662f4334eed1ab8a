#include "services/control/summaries/device_summaries.h"

#include <gmock/gmock.h>

#include "platform/log/log_testing.h"
#include "services/control/managers/manager_testing.h"

namespace velmor::control {
namespace {

using testing::HasSubstr;

TEST(DeviceSummariesTest, JoinsTheListsInOrderAndLogsTheRest) {
  const installation::TestInstallation installation;
  const log::CapturedLog log;
  FakeManager first, empty, confused, without_route, last;
  first.On("GET /summary/devices", R"(["a", "b"])");
  empty.On("GET /summary/devices", "null");
  confused.On("GET /summary/devices", "{}");
  last.On("GET /summary/devices", R"(["c"])");

  DeviceSummaries summaries(
      {first.Client(), empty.Client(), confused.Client(), without_route.Client(), last.Client()});
  EXPECT_EQ(summaries.GetDevices({}), (List{"a", "b", "c"}));
  // The managers are asked at the same time, so their failures come in any order.
  EXPECT_THAT(log.Lines(),
              testing::UnorderedElementsAre(HasSubstr("Fail to Unmarshal devices summary"),
                                            HasSubstr("status:404 Not Found")));
}

}  // namespace
}  // namespace velmor::control
