#include "platform/coordinator/hub_status.h"

#include "support/expect.h"
#include "value/json.h"

namespace velmor::coordinator {
namespace {

TEST(VssStatusTest, AHubSendsNoTimeAndNoEmptyLayersAndFiguresInTheirShortestForm) {
  const VssStatus sent{.system_uptime = 61,
                       .cpu_user = 12.34F,
                       .cpu_system = 0.1F,
                       .free_memory = 0,
                       .used_memory = 1.5F,
                       .free_storage = 2,
                       .used_storage = 1234.56F,
                       .action_count = 3,
                       .record_count = 7};
  EXPECT_EQ(MUST(json::Encode(sent)),
            R"({"systemUptime":61,"cpuUser":12.34,"cpuSystem":0.1,"freeMemory":0,)"
            R"("usedMemory":1.5,"freeStorage":2,"usedStorage":1234.56,"actionCount":3,)"
            R"("executedActionCount":0,"dbRecordCount":7,"bcBlockCount":0})");
}

TEST(VssStatusTest, TheCoordinatorsFormKeepsItsTimeAndTheFiguresThatWereNull) {
  const std::string stored =
      R"({"updateTime":"2024-05-01T12:00:00Z","systemUptime":5,"cpuUser":null,"cpuSystem":null,)"
      R"("freeMemory":null,"usedMemory":0.1,"freeStorage":null,"usedStorage":null,)"
      R"("layers":[{"areaName":"Hall","layerName":"Door","deviceCount":2}],"actionCount":0,)"
      R"("executedActionCount":0,"dbRecordCount":0,"bcBlockCount":0})";
  const VssStatus status = MUST(json::Decode<VssStatus>(stored));
  EXPECT_EQ(status.update_time, "2024-05-01T12:00:00Z");
  EXPECT_EQ(status.cpu_user, std::nullopt);
  ASSERT_EQ(status.layers.size(), 1U);
  EXPECT_EQ(status.layers[0].device_count, 2U);
  EXPECT_EQ(MUST(json::Encode(status)), stored);
}

}  // namespace
}  // namespace velmor::coordinator
