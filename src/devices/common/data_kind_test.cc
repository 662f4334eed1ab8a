/*
 * Checks the exact JSON text of a data kind without and with event members, then decodes the
 * latter again.
 */
#include "devices/common/data_kind.h"

#include <gtest/gtest.h>

#include "value/json.h"

namespace velmor::devices {
namespace {

TEST(DataKindTest, WritesEventMembersOnlyWhereAKindHasThem) {
  // display_name and event_type are both unset, yet the first is written as null and the second
  // left out, because only the "EventType" field has OmitEmpty.
  DataKind plain{
      .id = "k", .name = "Temperature", .data_point = DataPoint("Temperature", "double")};
  EXPECT_EQ(*json::Encode(plain),
            R"({"Id":"k","Name":"Temperature","DisplayName":null,"DeviceType":"","Category":"",)"
            R"("DataPoint":{"Name":"Temperature","Type":"double"}})");

  DataKind events = plain;
  events.data_point = DataPoint("LPR", "LPR", TextList{"LPR"});
  events.event_type = 5;
  EXPECT_EQ(*json::Encode(events),
            R"({"Id":"k","Name":"Temperature","DisplayName":null,"DeviceType":"","Category":"",)"
            R"("DataPoint":{"Name":"LPR","SupportedEventTypes":["LPR"],"Type":"LPR"},)"
            R"("EventType":5})");

  // Reading back shows that "EventType" and the list inside the data point survive the round trip.
  const DataKind read = *json::Decode<DataKind>(*json::Encode(events));
  EXPECT_EQ(read.event_type, 5);
  EXPECT_EQ(read.data_point["SupportedEventTypes"].At(0), Value("LPR"));
}

}  // namespace
}  // namespace velmor::devices
