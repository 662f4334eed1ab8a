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

// A summary costs far more decoded than its text: a manager that sends a long one of a costly
// shape gives nothing, where five at once took the control manager up by gigabytes.
TEST(DeviceSummariesTest, ASummaryPastItsCostGivesNothing) {
  const installation::TestInstallation installation;
  const log::CapturedLog log;
  FakeManager costly, modest;
  std::string many = "[{}";
  for (int more = 1; more < 400'000; ++more) many += ",{}";
  costly.On("GET /summary/devices", many + "]");
  modest.On("GET /summary/devices", R"([{"Id": "d"}])");

  DeviceSummaries summaries({costly.Client(), modest.Client()});
  size_t cost = 0;
  EXPECT_EQ(summaries.GetDevices({}, &cost), (List{Object{{"Id", "d"}}}));
  EXPECT_GT(cost, 0);
  EXPECT_LT(cost, size_t{1} << 20);
  EXPECT_TRUE(log.Has("Fail to Unmarshal devices summary. host:127.0.0.1"));
}

}  // namespace
}  // namespace velmor::control
